#include "platform/macos/libproc_executable_paths.h"

#include <libproc.h>

namespace micwho::platform {

int LibprocExecutablePaths::pidPath(std::int32_t pid, char* buffer, std::uint32_t bufferSize) {
  return proc_pidpath(pid, buffer, bufferSize);
}

}  // namespace micwho::platform
