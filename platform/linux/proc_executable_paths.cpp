#include "platform/linux/proc_executable_paths.h"

#include <unistd.h>

#include <string>

namespace micwho::platform {

int ProcExecutablePaths::pidPath(std::int32_t pid, char* buffer, std::uint32_t bufferSize) {
  if (pid <= 0 || bufferSize == 0) return 0;
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  // One byte is kept for the terminating zero; a path that would not fit with
  // it is treated as not found rather than cut.
  const ssize_t length = ::readlink(link.c_str(), buffer, bufferSize - 1);
  if (length <= 0 || static_cast<std::uint32_t>(length) >= bufferSize - 1) return 0;
  buffer[length] = '\0';
  return static_cast<int>(length);
}

}  // namespace micwho::platform
