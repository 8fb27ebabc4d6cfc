#include "platform/posix/standard_stream.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <vector>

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
  // With room for one more page, a write of at most PIPE_BUF bytes fits.
  if (sharedPipe_) return ::write(fd_, bytes.data(), std::min<std::size_t>(bytes.size(), PIPE_BUF));
  if (isSocket_) {
    const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_DONTWAIT);
    if (sent >= 0 || errno != ENOTSOCK) return sent;
  }
  return ::write(fd_, bytes.data(), bytes.size());
}

WriteResult StandardStream::write(std::string_view bytes, EndSignals& end) {
  if (!opened_) open();
  const auto failure = [this](WriteOutcome outcome, int error) {
    return WriteResult{outcome, std::string("write to ") + name_ + ": " + std::strerror(error)};
  };
  while (!bytes.empty()) {
    if (sharedPipe_) {
      std::vector<pollfd> room{{fd_, POLLOUT, 0}};
      switch (pollUntil(room, std::numeric_limits<double>::infinity(), end)) {
        case Wake::parentMayHaveGone: return {WriteOutcome::parentMayHaveGone, ""};
        case Wake::readerGone: return failure(WriteOutcome::readerGone, EPIPE);
        default: break;
      }
    }
    const long written = writeOnce(bytes);
    if (written > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(written));
      continue;
    }
    const int error = written < 0 ? errno : EAGAIN;
    if (error == EINTR) continue;
    if (error == EPIPE) return failure(WriteOutcome::readerGone, error);
    if (error != EAGAIN && error != EWOULDBLOCK) return failure(WriteOutcome::failed, error);
    // Full, or a write that took nothing: wait until the reader makes room.
    std::vector<pollfd> room{{ownPipe_ ? ownPipe_.get() : fd_, POLLOUT, 0}};
    switch (pollUntil(room, std::numeric_limits<double>::infinity(), end)) {
      case Wake::parentMayHaveGone: return {WriteOutcome::parentMayHaveGone, ""};
      case Wake::readerGone: return failure(WriteOutcome::readerGone, EPIPE);
      default: break;
    }
  }
  return {};
}

}  // namespace micwho::platform
