/*
 * Answers which executable a pid runs, or nothing when libproc gives no path.
 */
#pragma once

#include "platform/executable_paths.h"

namespace micwho::platform::macos {

// libproc's proc_pidpath.
class LibprocExecutablePaths final : public ExecutablePaths {
 public:
  std::optional<std::string> pathOf(std::int32_t pid) override;
};

}  // namespace micwho::platform::macos
