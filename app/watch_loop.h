#pragma once

#include "platform/platform.h"

namespace micwho {

// While the parent at start is still the parent: scans, writes a report line
// whenever the report's bytes change, and waits for the audio service to
// tell of a change (or looks again after a second where it cannot). Returns
// when the parent or the reader has gone; fails with the error of the fifth
// failed scan in a row, or of a report line that could not be written.
void runWatchMode(const platform::Platform& platform);

}  // namespace micwho
