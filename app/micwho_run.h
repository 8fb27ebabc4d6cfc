#pragma once

#include <span>
#include <string_view>

#include "platform/platform.h"

namespace micwho {

// The whole tool short of ending the process: picks the mode from the
// arguments (every element, the program name included), runs it, reports a
// failure, and gives the exit status.
int runMicwho(const platform::Platform& platform, std::span<const std::string_view> arguments);

}  // namespace micwho
