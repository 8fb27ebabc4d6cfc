#include "platform/linux/proc_executable_paths.h"

#include <cstring>

#include "platform/linux/proc_processes.h"

namespace micwho::platform {

int ProcExecutablePaths::pidPath(std::int32_t pid, char* buffer, std::uint32_t bufferSize) {
  if (bufferSize == 0) return 0;
  const std::optional<std::string> path = readExecutable(pid).path;
  // One byte is kept for the terminating zero; a path that would not fit with
  // it is treated as not found rather than cut.
  if (!path || path->empty() || path->size() >= bufferSize) return 0;
  std::memcpy(buffer, path->c_str(), path->size() + 1);
  return static_cast<int>(path->size());
}

}  // namespace micwho::platform
