#pragma once

#include <string>
#include <string_view>

#include "platform/posix/end_signals.h"
#include "platform/posix/file_descriptor.h"
#include "platform/process_services.h"

namespace micwho::platform {

// Standard output or standard error, written so that a full pipe is waited
// on, never given up on, and the wait itself ends when the watch must.
class StandardStream {
 public:
  StandardStream(int fd, const char* name) : fd_(fd), name_(name) {}

  // All of bytes, each write request as large as the reader takes it.
  WriteResult write(std::string_view bytes, EndSignals& end);

 private:
  void open();
  long writeOnce(std::string_view bytes);

  int fd_;
  const char* name_;
  bool opened_ = false;
  // A pipe is written through a description of its own, non-blocking, so
  // that a full pipe is waited on with poll, where the end signals are
  // heard; the inherited one may be shared with the parent, whose flags are
  // not micwho's to change.
  FileDescriptor ownPipe_;
  // A pipe that could not be opened anew (another user's, say) is written
  // in pieces that fit, each after poll says there is room, so that no write
  // blocks past the end signals.
  bool sharedPipe_ = false;
  bool isSocket_ = false;
};

}  // namespace micwho::platform
