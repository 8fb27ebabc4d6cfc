#pragma once

#include <poll.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/posix/file_descriptor.h"
#include "platform/process_services.h"

namespace micwho::platform {

// What ends a watcher's waits: its parent's exit, seen through a pidfd where
// the kernel has them, and its reader's going, seen as an error on standard
// output. Any wait of the process polls these beside its own descriptors.
class EndSignals {
 public:
  void watch(std::int32_t parent);
  bool watching() const { return parent_ > 0; }

  // Whether the parent's exit wakes a wait; otherwise a wait must ask for
  // the parent's id now and then.
  bool hearsParentExit() const { return static_cast<bool>(pidfd_); }

  // One poll of the caller's `count` descriptors beside the end signals, for
  // at most `timeout` milliseconds (-1: no limit), cut to what asking the
  // parent's id needs. Writes the caller's revents back, and in `reason`
  // whether the parent or the reader has gone. poll's result.
  int pollBeside(pollfd* own, std::size_t count, int timeout, std::optional<Wake>& reason);

 private:
  void addTo(std::vector<pollfd>& fds) const;
  std::optional<Wake> reasonIn(const pollfd* added);
  int longestBlock() const;
  std::optional<Wake> parentByID() const;

  std::int32_t parent_ = 0;
  FileDescriptor pidfd_;
  std::vector<pollfd> polled_;
};

// Seconds on the steady clock.
double steadySeconds();

// Polls `own` (possibly none) and the end signals until one of `own` is
// ready (changed), the time given has passed (timedOut; it may be infinite),
// or the parent or the reader has gone.
Wake pollUntil(std::vector<pollfd>& own, double seconds, EndSignals& end);

}  // namespace micwho::platform
