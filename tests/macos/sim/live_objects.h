#pragma once

namespace micwho::testing {

// Objective-C objects alive now, counted by GNUstep over every class from the
// first call on; only differences between two counts mean anything.
long liveObjectCount();

}  // namespace micwho::testing
