#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace micwho::platform {

// Where a process's executable lies, by process id.
class ExecutablePaths {
 public:
  virtual ~ExecutablePaths() = default;

  // The path's bytes as the system gives them, not yet checked as UTF-8;
  // absent where the system cannot tell, and never a path cut short.
  virtual std::optional<std::string> pathOf(std::int32_t pid) = 0;
};

}  // namespace micwho::platform
