/*
 * Builds the two texts of a failed audio call and holds the status tests that throw it.
 */
#include "platform/core_audio/os_status_error.h"

#include "platform/core_audio/audio_vocabulary.h"

namespace micwho::platform {

// The base is built before the members, so both texts copy operation before operation_ moves it
// away.
OSStatusError::OSStatusError(OSStatus status, std::string operation)
    : CaptureError(operation + " failed with OSStatus " + std::to_string(status),
                   "osStatus(" + std::to_string(status) + ", \"" + operation + "\")"),
      status_(status),
      operation_(std::move(operation)) {}

void throwIfError(OSStatus status, const char* operation) {
  if (status != noErr) throw OSStatusError(status, operation);
}

void throwIfPropertyReadError(OSStatus status, std::uint32_t selector) {
  if (status != noErr) {
    throw OSStatusError(status, "read property " + std::to_string(selector));
  }
}

}  // namespace micwho::platform
