#include "platform/windows/win32_process_services.h"

#include <fcntl.h>
#include <io.h>
// After windows.h, whose types it uses.
#include <tlhelp32.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/windows/hresult_error.h"

namespace micwho::platform::windows {
namespace {

// The system's text for an error, on one line.
std::string systemMessage(DWORD error) {
  char* text = nullptr;
  const DWORD length = ::FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string message =
      length > 0 && text != nullptr ? std::string(text, length) : "error " + std::to_string(error);
  if (text != nullptr) ::LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' ' || message.back() == '.')) {
    message.pop_back();
  }
  return message;
}

// A write to a pipe whose reader has closed it fails with one of these.
bool readerHasGone(DWORD error) { return error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE; }

std::uint64_t creationTime(HANDLE process) {
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!::GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
  return (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

std::int32_t parentPidFromSnapshot() {
  UniqueHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return 0;
  const DWORD self = ::GetCurrentProcessId();
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more;
       more = ::Process32NextW(snapshot.get(), &entry)) {
    if (entry.th32ProcessID == self) return static_cast<std::int32_t>(entry.th32ParentProcessID);
  }
  return 0;
}

}  // namespace

DWORD waitMilliseconds(double seconds) {
  if (!std::isfinite(seconds)) return INFINITE;
  if (seconds <= 0) return 0;
  // Rounded up, so that a wait never ends before the time given.
  const double milliseconds = std::ceil(seconds * 1000);
  return milliseconds >= static_cast<double>(INFINITE - 1) ? INFINITE - 1
                                                           : static_cast<DWORD>(milliseconds);
}

Wake waitForHandles(const HANDLE* handles, DWORD count, double seconds, HANDLE parent,
                    DWORD* signalled) {
  std::vector<HANDLE> all(handles, handles + count);
  if (parent != nullptr) all.push_back(parent);
  const DWORD milliseconds = waitMilliseconds(seconds);
  if (all.empty()) {
    ::Sleep(milliseconds);
    return Wake::timedOut;
  }
  const DWORD result =
      ::WaitForMultipleObjects(static_cast<DWORD>(all.size()), all.data(), FALSE, milliseconds);
  if (result >= WAIT_OBJECT_0 && result < WAIT_OBJECT_0 + count) {
    if (signalled != nullptr) *signalled = result - WAIT_OBJECT_0;
    return Wake::changed;
  }
  if (parent != nullptr && result == WAIT_OBJECT_0 + count) return Wake::parentMayHaveGone;
  return Wake::timedOut;
}

Win32ProcessServices::Win32ProcessServices() {
  // The report's line feed is one byte, whatever else in the process may
  // write through the C runtime.
  (void)::_setmode(_fileno(stdout), _O_BINARY);
  (void)::_setmode(_fileno(stderr), _O_BINARY);
  ::QueryPerformanceFrequency(&frequency_);
}

bool Win32ProcessServices::parentHasGone() const {
  return parent_ && ::WaitForSingleObject(parent_.get(), 0) == WAIT_OBJECT_0;
}

// WriteFile on a synchronous handle takes the whole request unless it
// fails; a request it cut short is continued with the rest. Once waits end
// with the parent, each write is waited for beside it.
WriteResult Win32ProcessServices::writeWhole(HANDLE handle, std::string_view bytes,
                                             const char* name) {
  while (!bytes.empty()) {
    if (watching_ && parentHasGone()) return {WriteOutcome::parentMayHaveGone, ""};
    const std::string_view request = bytes.substr(0, 0x40000000u);
    PipeWriter::Outcome outcome;
    if (watching_) {
      if (writer_ == nullptr) writer_ = new PipeWriter;
      outcome = writer_->write(handle, request, parent_.get());
      if (!outcome.finished) return {WriteOutcome::parentMayHaveGone, ""};
    } else if (!::WriteFile(handle, request.data(), static_cast<DWORD>(request.size()),
                            &outcome.written, nullptr)) {
      outcome.error = ::GetLastError();
    }
    if (outcome.error != ERROR_SUCCESS) {
      return {readerHasGone(outcome.error) ? WriteOutcome::readerGone : WriteOutcome::failed,
              std::string("write to ") + name + ": " + systemMessage(outcome.error)};
    }
    bytes.remove_prefix(outcome.written);
  }
  return {};
}

WriteResult Win32ProcessServices::writeStandardOutput(std::string_view bytes) {
  return writeWhole(::GetStdHandle(STD_OUTPUT_HANDLE), bytes, "standard output");
}

void Win32ProcessServices::writeStandardError(std::string_view bytes) {
  (void)writeWhole(::GetStdHandle(STD_ERROR_HANDLE), bytes, "standard error");
}

void Win32ProcessServices::openParent() {
  parentOpened_ = true;
  parentPid_ = parentPidFromSnapshot();
  if (parentPid_ <= 0) return;
  const auto open = [&](DWORD rights) -> DWORD {
    parent_ = UniqueHandle(::OpenProcess(rights, FALSE, static_cast<DWORD>(parentPid_)));
    return parent_ ? ERROR_SUCCESS : ::GetLastError();
  };
  DWORD error = open(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION);
  // No process has that pid any more: the parent went before it could be
  // opened, as an orphan's parent on Linux is init.
  if (error == ERROR_INVALID_PARAMETER) {
    parentPid_ = 0;
    return;
  }
  // A parent that lets micwho wait for it and no more (another account's,
  // or one whose security grants only that): its pid was the parent's a
  // moment ago, and its creation time cannot be asked.
  if (error == ERROR_ACCESS_DENIED) error = open(SYNCHRONIZE);
  if (error != ERROR_SUCCESS) {
    parentRefused_ = error;
    return;
  }
  // A process made after this one only holds the pid because the parent
  // had already gone.
  const std::uint64_t created = creationTime(parent_.get());
  if (created != 0 && created > creationTime(::GetCurrentProcess())) {
    parent_.reset();
    parentPid_ = 0;
  }
}

std::int32_t Win32ProcessServices::parentProcessID() {
  if (!parentOpened_) openParent();
  return parentHasGone() ? 0 : parentPid_;
}

void Win32ProcessServices::endWaitsWhenGone(std::int32_t parent) {
  if (!parentOpened_) openParent();
  // Without a handle nothing would tell of the parent's end: a watch that
  // could outlive it is refused at its start.
  if (parentRefused_ != ERROR_SUCCESS) {
    throw HResultError(hresultFromWin32(parentRefused_), "OpenProcess");
  }
  if (watching_ || parent != parentPid_ || !parent_) return;
  watching_ = true;
}

Wake Win32ProcessServices::sleepFor(double seconds) {
  return waitForHandles(nullptr, 0, seconds, parentToWatch(), nullptr);
}

double Win32ProcessServices::monotonicSeconds() {
  LARGE_INTEGER now{};
  ::QueryPerformanceCounter(&now);
  return static_cast<double>(now.QuadPart) / static_cast<double>(frequency_.QuadPart);
}

}  // namespace micwho::platform::windows
