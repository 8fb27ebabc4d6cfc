#include "platform/posix/standard_stream.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <vector>

#include "platform/posix/whole_writes.h"

namespace micwho::platform {

void StandardStream::open() {
  opened_ = true;
  struct stat status {};
  if (::fstat(fd_, &status) != 0) return;
  if (S_ISFIFO(status.st_mode)) {
    const std::string path = "/proc/self/fd/" + std::to_string(fd_);
    ownPipe_ = FileDescriptor(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
#ifdef O_DIRECT
    // A reader that asked for packets (O_DIRECT: one packet per write) keeps
    // them; nothing else of the inherited description matters to a pipe.
    const int inherited = ::fcntl(fd_, F_GETFL);
    if (ownPipe_ && inherited >= 0 && (inherited & O_DIRECT) != 0 &&
        ::fcntl(ownPipe_.get(), F_SETFL, O_NONBLOCK | O_DIRECT) != 0) {
      ownPipe_.reset();
    }
#endif
    sharedPipe_ = !ownPipe_;
  }
  isSocket_ = S_ISSOCK(status.st_mode);
}

long StandardStream::writeOnce(std::string_view bytes) {
  if (ownPipe_) return ::write(ownPipe_.get(), bytes.data(), bytes.size());
  if (sharedPipe_) {
    // Written only once poll says there is room, and then no more than
    // PIPE_BUF bytes, which fit where there is room for one more page.
    pollfd room{fd_, POLLOUT, 0};
    if (::poll(&room, 1, 0) <= 0 || (room.revents & (POLLOUT | POLLERR)) == 0) {
      errno = EAGAIN;
      return -1;
    }
    return ::write(fd_, bytes.data(), std::min<std::size_t>(bytes.size(), PIPE_BUF));
  }
  if (isSocket_) {
    const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_DONTWAIT);
    if (sent >= 0 || errno != ENOTSOCK) return sent;
  }
  return ::write(fd_, bytes.data(), bytes.size());
}

WriteResult StandardStream::write(std::string_view bytes, EndSignals& end) {
  if (!opened_) open();
  return writeWhole(
      bytes, name_, [this](std::string_view part) { return writeOnce(part); },
      [this, &end] {
        std::vector<pollfd> room{{ownPipe_ ? ownPipe_.get() : fd_, POLLOUT, 0}};
        return pollUntil(room, std::numeric_limits<double>::infinity(), end);
      });
}

}  // namespace micwho::platform
