#pragma once

#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace micwho::platform {

// A number as the kernel and the sound servers write one: digits in `base`
// and nothing else (no sign, no space, nothing after them), within 64 bits.
// Absent otherwise: an empty text is no number, not 0.
std::optional<std::uint64_t> naturalNumber(std::string_view text, int base = 10);

// The same, absent where the value does not fit `Number`.
template <std::integral Number>
std::optional<Number> numberIn(std::string_view text, int base = 10) {
  const std::optional<std::uint64_t> value = naturalNumber(text, base);
  if (!value || *value > static_cast<std::uint64_t>(std::numeric_limits<Number>::max())) {
    return std::nullopt;
  }
  return static_cast<Number>(*value);
}

// The decimal digits at the front of `text`, taken off it: for a number that
// more text follows ("12]", "3: card", "4242,").
std::string_view takeDigits(std::string_view& text);

}  // namespace micwho::platform
