/*
 * Reads at most a given number of bytes of a file into a string. Both entry points open the path
 * without following a final symbolic link and share one read loop, and only the regular-file one
 * looks at the file's type, on the open descriptor.
 */
#include "platform/linux/small_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/posix/file_descriptor.h"

namespace micwho::platform {

namespace {

// Files under /proc report no size: the text grows as it is read.
std::optional<std::string> readUpTo(int fd, std::size_t limit) {
  std::string text;
  std::size_t filled = 0;
  while (filled < limit) {
    // The buffer doubles once full but never passes the limit: 4096, 8192, then 16384 for a limit
    // of 16384.
    if (text.size() == filled)
      text.resize(std::min(limit, std::max<std::size_t>(4096, 2 * filled)));
    const ssize_t got = ::read(fd, text.data() + filled, text.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    // An error midway drops the bytes already read, so a caller gets no partial text.
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  text.resize(filled);
  return text;
}

}  // namespace

std::optional<std::string> readSmallRegularFile(const std::string& path, std::size_t limit) {
  const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  struct stat status {};
  if (!fd || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  return readUpTo(fd.get(), limit);
}

std::optional<std::string> readProcessText(const std::string& path, std::size_t limit) {
  const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd) return std::nullopt;
  return readUpTo(fd.get(), limit);
}

}  // namespace micwho::platform
