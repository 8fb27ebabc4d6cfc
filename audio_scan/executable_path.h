#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/executable_paths.h"

namespace micwho {

// The executable path of a process as the path-by-pid service reports it;
// absent when that call fails. Never fails itself.
std::optional<std::string> executablePath(platform::ExecutablePaths& paths, std::int32_t pid);

}  // namespace micwho
