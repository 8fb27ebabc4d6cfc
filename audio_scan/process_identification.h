#pragma once

#include <cstdint>

#include "platform/platform.h"
#include "report/active_input_process.h"

namespace micwho {

// Who the process is: its application record where the system has one, its
// executable path, and a display name that falls back to the path's last
// component and then to "Unknown".
ActiveInputProcess identifyProcess(const platform::Platform& platform, std::int32_t pid);

}  // namespace micwho
