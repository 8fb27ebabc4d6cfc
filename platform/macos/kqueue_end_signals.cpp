#include "platform/macos/kqueue_end_signals.h"

#include <fcntl.h>
#include <sys/event.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>

#include "platform/posix/end_signals.h"

namespace micwho::platform::macos {
namespace {

constexpr double kParentCheckSeconds = 1.0;

timespec timespecOf(double seconds) {
  const double whole = std::floor(seconds);
  return {static_cast<time_t>(whole), static_cast<long>((seconds - whole) * 1e9)};
}

bool isPipeOrSocket(int fd) {
  struct stat status {};
  return ::fstat(fd, &status) == 0 && (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode));
}

}  // namespace

bool KqueueEndSignals::open() {
  if (!queue_) {
    queue_ = FileDescriptor(::kqueue());
    if (queue_) (void)::fcntl(queue_.get(), F_SETFD, FD_CLOEXEC);
  }
  return static_cast<bool>(queue_);
}

bool KqueueEndSignals::change(int fd, std::int16_t filter, std::uint16_t flags,
                              std::uint32_t notes) {
  struct kevent event {};
  EV_SET(&event, static_cast<uintptr_t>(fd), filter, flags, notes, 0, nullptr);
  return ::kevent(queue_.get(), &event, 1, nullptr, 0, nullptr) == 0;
}

void KqueueEndSignals::watch(std::int32_t parent) {
  parent_ = parent;
  if (!open()) return;
  // A parent that has already gone cannot be watched; its id tells instead.
  parentHeard_ = change(parent, EVFILT_PROC, EV_ADD | EV_ONESHOT, NOTE_EXIT);
  if (isPipeOrSocket(STDOUT_FILENO)) {
    output_ = FileDescriptor(::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0));
    // EV_CLEAR: told of a change of room once, not for as long as there is
    // room; EV_EOF comes all the same when the reader goes.
    if (output_ && !change(output_.get(), EVFILT_WRITE, EV_ADD | EV_CLEAR)) output_.reset();
  }
}

Wake KqueueEndSignals::waitFor(int fd, std::int16_t filter, double seconds) {
  if (readerGone_) return Wake::readerGone;
  // A descriptor the queue cannot watch is tried again at least each second.
  const bool watched = open() && fd >= 0 && change(fd, filter, EV_ADD);
  if (fd >= 0 && !watched) seconds = std::min(seconds, kParentCheckSeconds);
  const Wake wake = waitOnQueue(watched ? fd : -1, filter, seconds);
  if (watched) (void)change(fd, filter, EV_DELETE);
  return wake;
}

Wake KqueueEndSignals::waitOnQueue(int fd, std::int16_t filter, double seconds) {
  const double deadline = steadySeconds() + seconds;
  for (;;) {
    double block = std::isfinite(seconds) ? std::max(0.0, deadline - steadySeconds()) : seconds;
    if (parent_ > 0 && !parentHeard_) block = std::min(block, kParentCheckSeconds);
    struct kevent events[3];
    int count = 0;
    if (queue_) {
      const timespec timeout = timespecOf(block);
      count =
          ::kevent(queue_.get(), nullptr, 0, events, 3, std::isfinite(block) ? &timeout : nullptr);
    } else {
      // Without a queue (the process had no descriptor left for one), a wait
      // is a pause that asks for the parent's id each second.
      const timespec pause = timespecOf(std::min(block, kParentCheckSeconds));
      (void)::nanosleep(&pause, nullptr);
    }
    if (count < 0 && errno != EINTR) return Wake::timedOut;
    bool ready = false;
    bool parentExited = false;
    for (int i = 0; i < count; ++i) {
      const struct kevent& event = events[i];
      if (event.filter == EVFILT_PROC) {
        // Once seen, the exit stays seen (the kernel drops the filter with
        // it); from here on the id is asked instead.
        parentHeard_ = false;
        parentExited = true;
      } else if (output_ && event.ident == static_cast<uintptr_t>(output_.get())) {
        if ((event.flags & EV_EOF) != 0) readerGone_ = true;
      } else if (event.ident == static_cast<uintptr_t>(fd) && event.filter == filter) {
        ready = true;
      }
    }
    if (readerGone_) return Wake::readerGone;
    if (parentExited) return Wake::parentMayHaveGone;
    if (ready) return Wake::changed;
    if (count == 0 && parent_ > 0 && ::getppid() != parent_) return Wake::parentMayHaveGone;
    if (std::isfinite(seconds) && steadySeconds() >= deadline) return Wake::timedOut;
  }
}

}  // namespace micwho::platform::macos
