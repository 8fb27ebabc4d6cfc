#pragma once

#include <cstdint>
#include <string>

#include "platform/capture_source.h"
#include "platform/core_audio/audio_hardware.h"

namespace micwho::platform {

// A call to the audio hardware service answered a status other than noErr.
// It carries that status and the text of the read that failed:
// "read default input device failed with OSStatus -50" on its own, and
// osStatus(-50, "read default input device") in a watch's failure line.
class OSStatusError final : public CaptureError {
 public:
  OSStatusError(OSStatus status, std::string operation);

  OSStatus status() const noexcept { return status_; }
  const std::string& operation() const noexcept { return operation_; }

 private:
  OSStatus status_;
  std::string operation_;
};

void throwIfError(OSStatus status, const char* operation);

// The same test for a property read, whose text names the selector:
// "read property 1818850926". The text is only built when the read failed.
void throwIfPropertyReadError(OSStatus status, std::uint32_t selector);

}  // namespace micwho::platform
