#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "platform/macos/kqueue_end_signals.h"
#include "platform/posix/file_descriptor.h"
#include "platform/process_services.h"

namespace micwho::platform::macos {

// Standard output or standard error on macOS, written so that a full pipe is
// waited on, never given up on, and the wait itself ends when the watch must,
// without touching the flags of a description that the parent may share.
class KqueueStandardStream {
 public:
  KqueueStandardStream(int fd, const char* name) : fd_(fd), name_(name) {}

  // All of bytes, each write request as large as the reader takes it.
  WriteResult write(std::string_view bytes, KqueueEndSignals& end);

 private:
  void open();
  long writeOnce(std::string_view bytes);
  // How many bytes the pipe takes now, as kqueue reports its room; nothing
  // when it cannot tell, or its reader has gone (a write then fails at once).
  std::optional<std::size_t> pipeRoom();

  int fd_;
  const char* name_;
  bool opened_ = false;
  // A pipe is never handed more than it has room for, so a write on a
  // blocking description cannot block where the end signals go unheard.
  // This queue, level-triggered on the pipe alone, says how much that is.
  FileDescriptor pipeRoomQueue_;
  bool isSocket_ = false;
};

}  // namespace micwho::platform::macos
