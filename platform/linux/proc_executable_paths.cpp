/*
 * Looks a process's executable up afresh on each call, keeping only the path readExecutable could
 * confirm.
 */
#include "platform/linux/proc_executable_paths.h"

#include "platform/linux/proc_processes.h"

namespace micwho::platform {

std::optional<std::string> ProcExecutablePaths::pathOf(std::int32_t pid) {
  std::optional<std::string> path = readExecutable(pid).path;
  // Callers thus get a non-empty path or none.
  if (path && path->empty()) return std::nullopt;
  return path;
}

}  // namespace micwho::platform
