#include "platform/number_text.h"

#include <algorithm>
#include <charconv>
#include <system_error>

namespace micwho::platform {

std::optional<std::uint64_t> naturalNumber(std::string_view text, int base) {
  // from_chars takes no '+' and, for an unsigned type, no '-'; an empty text
  // is its error too.
  std::uint64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value, base);
  if (error != std::errc() || stop != end) return std::nullopt;
  return value;
}

std::string_view takeDigits(std::string_view& text) {
  const std::size_t count = std::min(text.find_first_not_of("0123456789"), text.size());
  const std::string_view digits = text.substr(0, count);
  text.remove_prefix(count);
  return digits;
}

}  // namespace micwho::platform
