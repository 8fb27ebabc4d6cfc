#pragma once

#include <windows.h>

#include "platform/process_services.h"
#include "platform/windows/pipe_writer.h"
#include "platform/windows/unique_handle.h"

namespace micwho::platform::windows {

// The process's own services on Windows. Standard output and error are
// written with WriteFile, each request handed the whole text, in binary mode
// (a line feed stays one byte). Windows never gives an orphan a new parent,
// and may give the parent's pid to another process once it has gone, so the
// parent is its handle, opened at the first question and kept: its pid is
// reported until the handle is signalled, 0 after. A parent that may not be
// opened even to wait for it fails a watch at its start (OpenProcess's
// error, as an HResultError).
class Win32ProcessServices final : public ProcessServices {
 public:
  Win32ProcessServices();

  WriteResult writeStandardOutput(std::string_view bytes) override;
  void writeStandardError(std::string_view bytes) override;
  std::int32_t parentProcessID() override;
  void endWaitsWhenGone(std::int32_t parent) override;
  Wake sleepFor(double seconds) override;
  double monotonicSeconds() override;

  // The handle that every wait watches beside its own once waits end with
  // the parent, else null.
  HANDLE parentToWatch() const { return watching_ ? parent_.get() : nullptr; }

 private:
  void openParent();
  bool parentHasGone() const;
  WriteResult writeWhole(HANDLE handle, std::string_view bytes, const char* name);

  bool parentOpened_ = false;
  DWORD parentRefused_ = ERROR_SUCCESS;  // why the parent could not be opened
  std::int32_t parentPid_ = 0;
  UniqueHandle parent_;
  bool watching_ = false;
  PipeWriter* writer_ = nullptr;  // made for the first write of a watch; never destroyed
  LARGE_INTEGER frequency_{};
};

// Milliseconds for a wait of `seconds`; INFINITE for an infinite one.
DWORD waitMilliseconds(double seconds);

// What a wait on `handles` and the parent (when it is watched) ended with:
// the index of the handle signalled, WAIT_TIMEOUT, or the parent's Wake.
Wake waitForHandles(const HANDLE* handles, DWORD count, double seconds, HANDLE parent,
                    DWORD* signalled);

}  // namespace micwho::platform::windows
