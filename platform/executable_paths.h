#pragma once

#include <cstdint>

namespace micwho::platform {

inline constexpr std::uint32_t kPathBufferSize = 4096;

// Executable path by process id, with the contract of libproc's proc_pidpath:
// the path is written into buffer as bytes ending at the first zero byte, and
// the result is greater than 0 on success.
class ExecutablePaths {
 public:
  virtual ~ExecutablePaths() = default;

  virtual int pidPath(std::int32_t pid, char* buffer, std::uint32_t bufferSize) = 0;
};

}  // namespace micwho::platform
