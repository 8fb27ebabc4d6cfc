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

  // Appends the descriptors to poll.
  void addTo(std::vector<pollfd>& fds) const;

  // After a poll: what the descriptors that addTo appended, from `added` on,
  // tell; nothing while neither has gone.
  std::optional<Wake> reasonIn(const pollfd* added);

  // The longest a poll may block before the parent's id must be asked, in
  // milliseconds; -1 when it need not be.
  int longestBlock() const;

  // For a poll that ran out of time: the parent's id tells of its exit.
  std::optional<Wake> parentByID() const;

 private:
  std::int32_t parent_ = 0;
  FileDescriptor pidfd_;
};

// Seconds on the steady clock.
double steadySeconds();

// Polls `own` (possibly none) and the end signals until one of `own` is
// ready (changed), the time given has passed (timedOut; it may be infinite),
// or the parent or the reader has gone.
Wake pollUntil(std::vector<pollfd>& own, double seconds, EndSignals& end);

}  // namespace micwho::platform
