/*
 * Hands one write at a time to a worker thread through two auto-reset events. The caller fills the
 * shared fields before it sets one event, and the worker fills the outcome before it sets the
 * other, so the two sides take turns without a lock.
 */
#include "platform/windows/pipe_writer.h"

namespace micwho::platform::windows {

// `thread_` is declared last, so the events and fields exist before `run` uses them.
PipeWriter::PipeWriter()
    : asked_(::CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      done_(::CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      thread_([this] { run(); }) {
  thread_.detach();
}

void PipeWriter::run() {
  while (::WaitForSingleObject(asked_.get(), INFINITE) == WAIT_OBJECT_0) {
    DWORD written = 0;
    const BOOL ok =
        ::WriteFile(handle_, bytes_.data(), static_cast<DWORD>(bytes_.size()), &written, nullptr);
    outcome_ = {true, ok ? ERROR_SUCCESS : ::GetLastError(), written};
    ::SetEvent(done_.get());
  }
}

PipeWriter::Outcome PipeWriter::write(HANDLE handle, std::string_view bytes, HANDLE parent) {
  const HANDLE waits[] = {done_.get(), parent};
  // A write still waiting from before goes first.
  if (busy_ && ::WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) return {};
  handle_ = handle;
  bytes_.assign(bytes);
  // Stays true when the parent goes first, so that a later call waits this write out before it
  // replaces `bytes_`.
  busy_ = true;
  ::SetEvent(asked_.get());
  if (::WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) return {};
  busy_ = false;
  return outcome_;
}

}  // namespace micwho::platform::windows
