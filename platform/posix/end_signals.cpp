#include "platform/posix/end_signals.h"

#include <unistd.h>
#if defined(__linux__)
#include <sys/syscall.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>

namespace micwho::platform {
namespace {

constexpr int kParentCheckMilliseconds = 1000;

FileDescriptor openPidfd(std::int32_t pid) {
#if defined(__linux__) && defined(SYS_pidfd_open)
  return FileDescriptor(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
#else
  (void)pid;
  return FileDescriptor();
#endif
}

}  // namespace

double steadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void EndSignals::watch(std::int32_t parent) {
  parent_ = parent;
  pidfd_ = openPidfd(parent);
}

void EndSignals::addTo(std::vector<pollfd>& fds) const {
  if (parent_ <= 0) return;
  // Standard output is watched for nothing but its errors, which poll
  // reports unasked: a pipe whose reader has gone.
  fds.push_back({STDOUT_FILENO, 0, 0});
  if (pidfd_) fds.push_back({pidfd_.get(), POLLIN, 0});
}

std::optional<Wake> EndSignals::reasonIn(const pollfd* added) {
  if (parent_ <= 0) return std::nullopt;
  if ((added[0].revents & (POLLERR | POLLHUP)) != 0) return Wake::readerGone;
  if (pidfd_ && added[1].revents != 0) {
    // Once seen, the exit stays seen; from here on the id is asked instead,
    // so that a wait can never turn into a busy loop.
    pidfd_.reset();
    return Wake::parentMayHaveGone;
  }
  return std::nullopt;
}

int EndSignals::longestBlock() const {
  return parent_ > 0 && !pidfd_ ? kParentCheckMilliseconds : -1;
}

std::optional<Wake> EndSignals::parentByID() const {
  if (parent_ > 0 && ::getppid() != parent_) return Wake::parentMayHaveGone;
  return std::nullopt;
}

Wake pollUntil(std::vector<pollfd>& own, double seconds, EndSignals& end) {
  const double deadline = steadySeconds() + seconds;
  std::vector<pollfd> fds;
  for (;;) {
    fds.assign(own.begin(), own.end());
    end.addTo(fds);
    int timeout = end.longestBlock();
    if (std::isfinite(seconds)) {
      const double left = std::max(0.0, deadline - steadySeconds());
      const int leftMilliseconds = static_cast<int>(std::ceil(left * 1000));
      timeout = timeout < 0 ? leftMilliseconds : std::min(timeout, leftMilliseconds);
    }
    const int ready = ::poll(fds.data(), fds.size(), timeout);
    if (ready < 0 && errno != EINTR) return Wake::timedOut;
    if (ready > 0) {
      if (const auto reason = end.reasonIn(fds.data() + own.size())) return *reason;
      bool ownReady = false;
      for (std::size_t i = 0; i < own.size(); ++i) {
        own[i].revents = fds[i].revents;
        ownReady |= fds[i].revents != 0;
      }
      if (ownReady) return Wake::changed;
    }
    if (ready == 0) {
      if (const auto reason = end.parentByID()) return *reason;
    }
    if (std::isfinite(seconds) && steadySeconds() >= deadline) return Wake::timedOut;
  }
}

}  // namespace micwho::platform
