#pragma once

#include <vector>

#include "platform/platform.h"
#include "report/active_input_process.h"

namespace micwho {

// The processes capturing audio input right now, one per pid, in report
// order. Fails with the capture source's error when it cannot tell, and then
// returns nothing at all.
std::vector<ActiveInputProcess> activeInputProcesses(const platform::Platform& platform);

}  // namespace micwho
