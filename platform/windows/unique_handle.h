/*
 * Owns one kernel handle that can be moved but not copied, so that two owners never close the same
 * one. Null stands for an empty owner.
 */
#pragma once

#include <windows.h>

#include <utility>

namespace micwho::platform::windows {

// A kernel object's handle, closed with its owner.
class UniqueHandle {
 public:
  UniqueHandle() = default;
  // Some calls, such as CreateToolhelp32Snapshot, fail with INVALID_HANDLE_VALUE and others with
  // null. Both become null here, so one bool test covers them.
  explicit UniqueHandle(HANDLE handle)
      : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  ~UniqueHandle() { reset(); }

  HANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }
  void reset() {
    if (handle_ != nullptr) ::CloseHandle(std::exchange(handle_, nullptr));
  }

 private:
  HANDLE handle_ = nullptr;
};

}  // namespace micwho::platform::windows
