#pragma once

#include "platform/platform.h"

namespace micwho {

// Scans once a second while the parent at start is still the parent, and
// writes a report line whenever the report's bytes change. Returns when the
// parent or the reader has gone; fails with the error of the fifth failed
// scan in a row.
void runWatchMode(const platform::Platform& platform);

}  // namespace micwho
