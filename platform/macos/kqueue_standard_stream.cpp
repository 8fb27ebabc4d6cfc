/*
 * Writes to a standard stream in pieces that fit. The first write finds out what the descriptor
 * is; from then on a pipe's room is asked before each request, a socket is sent to without
 * blocking, and anything else is written to directly. When there is no room, the wait goes through
 * the caller's end signals.
 */
#include "platform/macos/kqueue_standard_stream.h"

#include <fcntl.h>
#include <sys/event.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "platform/posix/whole_writes.h"

namespace micwho::platform::macos {

void KqueueStandardStream::open() {
  // Set first, so a failed setup is not tried again; writes then go straight to the descriptor.
  opened_ = true;
  struct stat status {};
  if (::fstat(fd_, &status) != 0) return;
  isSocket_ = S_ISSOCK(status.st_mode);
  if (!S_ISFIFO(status.st_mode)) return;
  pipeRoomQueue_ = FileDescriptor(::kqueue());
  if (!pipeRoomQueue_) return;
  (void)::fcntl(pipeRoomQueue_.get(), F_SETFD, FD_CLOEXEC);
  struct kevent room {};
  EV_SET(&room, static_cast<uintptr_t>(fd_), EVFILT_WRITE, EV_ADD, 0, 0, nullptr);
  if (::kevent(pipeRoomQueue_.get(), &room, 1, nullptr, 0, nullptr) != 0) pipeRoomQueue_.reset();
}

std::optional<std::size_t> KqueueStandardStream::pipeRoom() {
  struct kevent event {};
  const timespec now{0, 0};
  const int count = ::kevent(pipeRoomQueue_.get(), nullptr, 0, &event, 1, &now);
  // The zero timeout makes this a poll; no event means no room, which is 0 and not absent.
  if (count < 0 || (count == 1 && (event.flags & EV_EOF) != 0)) return std::nullopt;
  return count == 1 ? static_cast<std::size_t>(std::max<std::intptr_t>(event.data, 0)) : 0;
}

long KqueueStandardStream::writeOnce(std::string_view bytes) {
  if (pipeRoomQueue_) {
    const std::optional<std::size_t> room = pipeRoom();
    // With room for 100, a request of 300 bytes is cut to 100; with the room unknown it stays
    // whole.
    if (room) bytes = bytes.substr(0, *room);
    if (bytes.empty()) {
      // Reports a full pipe as a non-blocking write would, though the descriptor itself may be
      // blocking.
      errno = EAGAIN;
      return -1;
    }
  }
  // A socket takes what it has room for at once; its description is left
  // blocking or not, as the parent made it.
  if (isSocket_) return ::send(fd_, bytes.data(), bytes.size(), MSG_DONTWAIT);
  return ::write(fd_, bytes.data(), bytes.size());
}

WriteResult KqueueStandardStream::write(std::string_view bytes, KqueueEndSignals& end) {
  if (!opened_) open();
  return writeWhole(
      bytes, name_, [this](std::string_view part) { return writeOnce(part); },
      [this, &end] {
        return end.waitFor(fd_, EVFILT_WRITE, std::numeric_limits<double>::infinity());
      });
}

}  // namespace micwho::platform::macos
