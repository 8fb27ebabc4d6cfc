/*
 * Orders two UTF-8 names, letter case aside, through the C library. A comparison decodes each text
 * into code points, lowercases them into a wide string, then collates the two strings, with code
 * point order to break ties. The locale is opened in the constructor and freed in the destructor,
 * and folding and comparing each have a path for when none could be opened.
 */
#include "platform/icu/libc_collation.h"

#include <wchar.h>
#include <wctype.h>

#include <cstdlib>

namespace micwho::platform::icu {
namespace {

constexpr wchar_t kReplacement = 0xFFFD;

// One code point from the front of `text`, which it consumes; a byte that
// starts no well-formed sequence is U+FFFD.
wchar_t nextCodePoint(std::string_view& text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 1;
  char32_t point = lead;
  if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    point = lead & 0x07u;
  } else if (lead >= 0xE0) {
    length = 3;
    point = lead & 0x0Fu;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    point = lead & 0x1Fu;
  } else if (lead >= 0x80) {
    // Bytes 0x80 to 0xC1 are continuation bytes or could only begin overlong forms, so length 0
    // marks them as malformed.
    length = 0;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (i >= text.size() || (byte(i) & 0xC0u) != 0x80u) {
      length = 0;
      break;
    }
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    point = (point << 6) | (byte(i) & 0x3Fu);
  }
  // Overlong forms, surrogates and points past U+10FFFF are not characters.
  if (length == 3 && (point < 0x800 || (point >= 0xD800 && point <= 0xDFFF))) length = 0;
  if (length == 4 && (point < 0x10000 || point > 0x10FFFF)) length = 0;
  if (length == 0) {
    // Dropping a single byte keeps folded()'s loop moving and lets decoding resume at the very
    // next byte, so E2 82 before an "a" gives two replacements and then the "a".
    text.remove_prefix(1);
    return kReplacement;
  }
  text.remove_prefix(length);
  return static_cast<wchar_t>(point);
}

locale_t openLocale(const std::string& name) {
  // towlower_l needs the character classes and wcscoll_l the collation, so both categories come
  // from the same locale.
  const int categories = LC_COLLATE_MASK | LC_CTYPE_MASK;
  if (!name.empty() && name != "C" && name != "POSIX") {
    if (locale_t opened = newlocale(categories, name.c_str(), nullptr)) return opened;
  }
  return newlocale(categories, "C.UTF-8", nullptr);
}

}  // namespace

std::string collationLocaleVariable() {
  for (const char* variable : {"LC_ALL", "LC_COLLATE", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') return value;
  }
  return "";
}

LibcCollation::LibcCollation(const std::string& localeName) : locale_(openLocale(localeName)) {}

LibcCollation::~LibcCollation() {
  if (locale_ != nullptr) freelocale(locale_);
}

std::wstring LibcCollation::folded(std::string_view text) const {
  std::wstring out;
  out.reserve(text.size());
  while (!text.empty()) {
    const wchar_t point = nextCodePoint(text);
    if (locale_ != nullptr) {
      out.push_back(static_cast<wchar_t>(towlower_l(static_cast<wint_t>(point), locale_)));
    } else {
      out.push_back(point >= L'A' && point <= L'Z' ? point - L'A' + L'a' : point);
    }
  }
  return out;
}

int LibcCollation::compare(std::string_view left, std::string_view right) const {
  const std::wstring a = folded(left);
  const std::wstring b = folded(right);
  // wcscoll stops at a null character, which a name may hold.
  const int order = locale_ != nullptr ? wcscoll_l(a.c_str(), b.c_str(), locale_) : 0;
  // A tie is settled over the full length, nulls included, so zero means that the folded texts are
  // identical.
  return order != 0 ? order : a.compare(b);
}

}  // namespace micwho::platform::icu
