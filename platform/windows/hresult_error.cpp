/*
 * Turns a failed Windows status into an exception whose texts name the call and the status in
 * hexadecimal.
 */
#include "platform/windows/hresult_error.h"

#include <array>
#include <utility>

namespace micwho::platform::windows {

std::string hresultText(HResult result) {
  constexpr std::array<char, 16> digits{'0', '1', '2', '3', '4', '5', '6', '7',
                                        '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'};
  const auto bits = static_cast<std::uint32_t>(result);
  std::string text = "0x";
  // Eight digits from the highest down, leading zeros kept: 1 gives "0x00000001", and -2147467263
  // gives "0x80004001".
  for (int shift = 28; shift >= 0; shift -= 4) text += digits[(bits >> shift) & 0xFu];
  return text;
}

// The base class is built first, so call is still whole when its texts are made and is moved only
// afterwards.
HResultError::HResultError(HResult result, std::string call)
    : CaptureError(call + " failed with HRESULT " + hresultText(result),
                   "hresult(" + hresultText(result) + ", \"" + call + "\")"),
      result_(result),
      call_(std::move(call)) {}

void throwIfFailed(const CallResult& outcome) {
  if (failedResult(outcome.result)) throw HResultError(outcome.result, outcome.call);
}

}  // namespace micwho::platform::windows
