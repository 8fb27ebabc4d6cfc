/*
 * Waits on a caller's descriptors while also watching for the parent's exit and for the loss of
 * standard output's reader. The outer loop keeps the deadline and repeats single polls, each over
 * a copy of the caller's entries with the end signals' own appended. Without a positive parent id,
 * no end signal is polled or reported. Without a pidfd, blocks are kept short so that the parent's
 * id is compared between them.
 */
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

// Expects the entries in the order addTo appends them: standard output, then the pidfd if held. A
// gone reader wins over a parent's exit.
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

int EndSignals::pollBeside(pollfd* own, std::size_t count, int timeout,
                           std::optional<Wake>& reason) {
  polled_.assign(own, own + count);
  addTo(polled_);
  const int longest = longestBlock();
  // With a limit of 1000, a timeout of -1 or 5000 becomes 1000, while 200 stays.
  if (longest >= 0 && (timeout < 0 || timeout > longest)) timeout = longest;
  reason.reset();
  const int ready = ::poll(polled_.data(), polled_.size(), timeout);
  if (ready < 0) return ready;
  std::copy_n(polled_.begin(), count, own);
  reason = ready > 0 ? reasonIn(polled_.data() + count) : parentByID();
  return ready;
}

Wake pollUntil(std::vector<pollfd>& own, double seconds, EndSignals& end) {
  const double deadline = steadySeconds() + seconds;
  for (;;) {
    int timeout = -1;
    if (std::isfinite(seconds)) {
      const double left = std::max(0.0, deadline - steadySeconds());
      // Rounded up, so that 0.4 ms left blocks for 1 ms instead of spinning on a zero timeout.
      timeout = static_cast<int>(std::ceil(left * 1000));
    }
    std::optional<Wake> reason;
    const int ready = end.pollBeside(own.data(), own.size(), timeout, reason);
    if (ready < 0 && errno != EINTR) return Wake::timedOut;
    if (reason) return *reason;
    if (std::any_of(own.begin(), own.end(), [](const pollfd& fd) { return fd.revents != 0; })) {
      return Wake::changed;
    }
    // A block capped at 1000 ms within a 5 s wait, or one interrupted by a signal, goes round
    // again with the time left.
    if (std::isfinite(seconds) && steadySeconds() >= deadline) return Wake::timedOut;
  }
}

}  // namespace micwho::platform
