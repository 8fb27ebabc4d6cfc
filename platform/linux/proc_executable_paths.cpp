#include "platform/linux/proc_executable_paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <string_view>

namespace micwho::platform {
namespace {

constexpr std::string_view kUnlinkedMark = " (deleted)";

// The kernel marks the link of an executable that was unlinked (replaced by a
// package upgrade, say) with a suffix that a real file name may also end in:
// it is only a mark when the path as read leads to another file, or to none.
bool endsInUnlinkedMark(const std::string& link, const char* target) {
  if (!std::string_view(target).ends_with(kUnlinkedMark)) return false;
  struct stat running {};
  struct stat named {};
  // A process that is gone leaves nothing to tell by.
  if (::stat(link.c_str(), &running) != 0) return false;
  return ::stat(target, &named) != 0 || named.st_dev != running.st_dev ||
         named.st_ino != running.st_ino;
}

}  // namespace

int ProcExecutablePaths::pidPath(std::int32_t pid, char* buffer, std::uint32_t bufferSize) {
  if (pid <= 0 || bufferSize == 0) return 0;
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  // One byte is kept for the terminating zero; a path that would not fit with
  // it is treated as not found rather than cut.
  ssize_t length = ::readlink(link.c_str(), buffer, bufferSize - 1);
  if (length <= 0 || static_cast<std::uint32_t>(length) >= bufferSize - 1) return 0;
  buffer[length] = '\0';
  if (endsInUnlinkedMark(link, buffer)) {
    length -= static_cast<ssize_t>(kUnlinkedMark.size());
    buffer[length] = '\0';
  }
  return static_cast<int>(length);
}

}  // namespace micwho::platform
