/*
 * Turns a status other than noErr into a thrown HelperError, and renders such an error as text
 * with its operation quoted but not escaped.
 */
#include "audio_scan/helper_error.h"

namespace micwho {

void throwIfError(OSStatus status, const char* operation) {
  if (status != noErr) throw HelperError(status, operation);
}

void throwIfPropertyReadError(OSStatus status, std::uint32_t selector) {
  if (status != noErr) {
    throw HelperError(status, "read property " + std::to_string(selector));
  }
}

std::string describe(const HelperError& error) {
  return "osStatus(" + std::to_string(error.status()) + ", \"" + error.operation() + "\")";
}

}  // namespace micwho
