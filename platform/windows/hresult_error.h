#pragma once

#include <cstdint>
#include <string>

#include "platform/capture_source.h"

namespace micwho::platform::windows {

// Windows' own status of a call: negative is a failure, anything else a
// success, of which S_FALSE and the audio engine's informational codes say
// more than S_OK.
using HResult = std::int32_t;

inline constexpr HResult kSOk = 0;
inline constexpr HResult kSFalse = 1;

constexpr bool failedResult(HResult result) { return result < 0; }

// What HRESULT_FROM_WIN32 makes of a Win32 error code, such as the registry
// answers.
constexpr HResult hresultFromWin32(std::uint32_t error) {
  if (error == 0) return kSOk;
  return static_cast<HResult>((error & 0xFFFFu) | 0x80070000u);
}

// "0x80004001": how Windows' documentation and its tools write an HRESULT.
std::string hresultText(HResult result);

// A call into Windows failed. It carries the call and its status:
// "IAudioSessionManager2::GetSessionEnumerator failed with HRESULT 0x80004001"
// on its own, and hresult(0x80004001, "IAudioSessionManager2::GetSessionEnumerator")
// in a watch's failure line.
class HResultError final : public CaptureError {
 public:
  HResultError(HResult result, std::string call);

  HResult result() const noexcept { return result_; }
  const std::string& call() const noexcept { return call_; }

 private:
  HResult result_;
  std::string call_;
};

// A call's outcome as the callers of a Windows service hand it on: the call
// that answered last, and its status.
struct CallResult {
  HResult result = kSOk;
  const char* call = "";
};

void throwIfFailed(const CallResult& outcome);

}  // namespace micwho::platform::windows
