#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "audio_scan/audio_constants.h"

namespace micwho {

// The one error of the scan: a platform call answered a status other than
// noErr. It carries that status and the text of the read that failed.
class HelperError : public std::exception {
 public:
  HelperError(OSStatus status, std::string operation)
      : status_(status), operation_(std::move(operation)) {}

  OSStatus status() const noexcept { return status_; }
  const std::string& operation() const noexcept { return operation_; }

  const char* what() const noexcept override { return operation_.c_str(); }

 private:
  OSStatus status_;
  std::string operation_;
};

void throwIfError(OSStatus status, const char* operation);

// The same test for a property read, whose text names the selector:
// "read property 1818850926". The text is only built when the read failed.
void throwIfPropertyReadError(OSStatus status, std::uint32_t selector);

// osStatus(-50, "read default input device")
std::string describe(const HelperError& error);

}  // namespace micwho
