#pragma once

#include "platform/platform.h"
#include "report/active_input_process.h"

namespace micwho {

// Who the process is: the application record that came with it, else the
// system's record, where there is one; its executable path; and a display
// name that falls back to the path's last component and then to "Unknown".
ActiveInputProcess identifyProcess(const platform::Platform& platform,
                                   const platform::CapturingProcess& capturing);

}  // namespace micwho
