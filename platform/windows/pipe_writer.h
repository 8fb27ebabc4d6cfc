#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <thread>

#include "platform/windows/unique_handle.h"

namespace micwho::platform::windows {

// WriteFile on a thread of its own, so that a write that waits for room in
// a full pipe can be waited for beside the parent's handle: Windows offers
// no readiness wait on an anonymous pipe, and Wine does not cancel a
// synchronous write (CancelSynchronousIo). A write left waiting when the
// parent goes keeps its bytes and ends with the process; nothing of it has
// reached the pipe, which takes a small write whole or not at all.
class PipeWriter {
 public:
  PipeWriter();
  PipeWriter(const PipeWriter&) = delete;
  PipeWriter& operator=(const PipeWriter&) = delete;
  // Never destroyed while a write may wait: the process exits with it.
  ~PipeWriter() = delete;

  struct Outcome {
    bool finished = false;  // false: the parent went first
    DWORD error = ERROR_SUCCESS;
    DWORD written = 0;
  };

  // One WriteFile of `bytes` to `handle`, or the parent's exit, whichever
  // comes first.
  Outcome write(HANDLE handle, std::string_view bytes, HANDLE parent);

 private:
  void run();

  UniqueHandle asked_;
  UniqueHandle done_;
  HANDLE handle_ = nullptr;
  std::string bytes_;
  Outcome outcome_;
  bool busy_ = false;
  std::thread thread_;
};

}  // namespace micwho::platform::windows
