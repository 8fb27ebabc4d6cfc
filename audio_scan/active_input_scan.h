#pragma once

#include <vector>

#include "platform/platform.h"
#include "report/active_input_process.h"

namespace micwho {

// The processes capturing audio input right now, one per pid, in report
// order. Fails with a HelperError at the first failed platform read and then
// returns nothing of what it had found.
std::vector<ActiveInputProcess> activeInputProcesses(const platform::Platform& platform);

}  // namespace micwho
