#include "platform/macos/libproc_executable_paths.h"

#include <libproc.h>

#include <array>
#include <cstring>

namespace micwho::platform::macos {

std::optional<std::string> LibprocExecutablePaths::pathOf(std::int32_t pid) {
  // proc_pidpath writes the path and its terminating zero byte into the
  // buffer, and answers more than 0 when it did; the largest buffer it takes
  // holds any path.
  std::array<char, PROC_PIDPATHINFO_MAXSIZE> buffer{};
  if (proc_pidpath(pid, buffer.data(), static_cast<std::uint32_t>(buffer.size())) <= 0) {
    return std::nullopt;
  }
  // A buffer with no zero byte is taken whole rather than read past its end.
  return std::string(buffer.data(), ::strnlen(buffer.data(), buffer.size()));
}

}  // namespace micwho::platform::macos
