#pragma once

#include "platform/executable_paths.h"

namespace micwho::platform {

// The target of /proc/<pid>/exe.
class ProcExecutablePaths final : public ExecutablePaths {
 public:
  std::optional<std::string> pathOf(std::int32_t pid) override;
};

}  // namespace micwho::platform
