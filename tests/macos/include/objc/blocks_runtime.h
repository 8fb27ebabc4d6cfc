// GNUstep's headers ask for this file; blocks are not used, so it is empty.
