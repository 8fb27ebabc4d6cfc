#pragma once

#include <cstdint>

#include "platform/posix/file_descriptor.h"
#include "platform/process_services.h"

namespace micwho::platform::macos {

// What ends a watcher's waits on macOS, as one kqueue tells it: the parent's
// exit (EVFILT_PROC, NOTE_EXIT) and the reader's going (EV_EOF on standard
// output, a pipe or a socket). Every wait of the process is a wait on this
// queue, with at most one descriptor of its own beside.
class KqueueEndSignals {
 public:
  void watch(std::int32_t parent);

  // Whether the parent's exit wakes a wait; otherwise a wait asks for the
  // parent's id once a second.
  bool hearsParentExit() const { return parentHeard_; }

  // Waits until `fd` is ready for `filter` (EVFILT_READ or EVFILT_WRITE;
  // fd -1: no descriptor), the time given has passed (timedOut; it may be
  // infinite), or the parent or the reader has gone.
  Wake waitFor(int fd, std::int16_t filter, double seconds);

 private:
  // The queue is made at first use, once the standard streams are held.
  bool open();
  bool change(int fd, std::int16_t filter, std::uint16_t flags, std::uint32_t notes = 0);
  Wake waitOnQueue(int fd, std::int16_t filter, double seconds);

  FileDescriptor queue_;
  std::int32_t parent_ = 0;
  bool parentHeard_ = false;
  // Standard output as the end signals watch it: a descriptor of their own,
  // so that a wait for room on standard output itself is a filter apart.
  FileDescriptor output_;
  bool readerGone_ = false;
};

}  // namespace micwho::platform::macos
