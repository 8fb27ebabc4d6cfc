#pragma once

#include <locale.h>

#include <string>
#include <string_view>

namespace micwho::platform::icu {

// The collation locale that the user asked for: the first of LC_ALL,
// LC_COLLATE and LANG that is set and not empty, as written there; empty
// when none is.
std::string collationLocaleVariable();

// Texts ordered, letter case aside, by the C library's collation for a
// locale: how names are ordered where the system has no ICU. Each text is
// lowercased code point by code point under the locale's character classes,
// then the two are collated; a locale that is not installed (or C, POSIX,
// none) orders them by code point, lowercased as C.UTF-8 lowercases.
class LibcCollation {
 public:
  explicit LibcCollation(const std::string& localeName);
  ~LibcCollation();
  LibcCollation(const LibcCollation&) = delete;
  LibcCollation& operator=(const LibcCollation&) = delete;

  // Negative, zero or positive, as left comes before, with or after right.
  int compare(std::string_view left, std::string_view right) const;

 private:
  std::wstring folded(std::string_view text) const;

  locale_t locale_ = nullptr;
};

}  // namespace micwho::platform::icu
