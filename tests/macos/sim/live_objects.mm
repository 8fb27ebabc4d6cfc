#include "tests/macos/sim/live_objects.h"

// GNUstep declares its allocation statistics only where NDEBUG is not
// defined; its library has them in every build.
#undef NDEBUG
#import <Foundation/Foundation.h>

namespace micwho::testing {

long liveObjectCount() {
  GSDebugAllocationActive(YES);
  long live = 0;
  Class* classes = GSDebugAllocationClassList();
  for (Class* each = classes; each != nullptr && *each != Nil; ++each)
    live += GSDebugAllocationCount(*each);
  NSZoneFree(NSDefaultMallocZone(), classes);
  return live;
}

}  // namespace micwho::testing
