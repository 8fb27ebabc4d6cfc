#include "platform/icu/icu_text_services.h"

#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#include <unicode/stringpiece.h>
#include <unicode/ucol.h>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace micwho::platform {
namespace {

// The collation locale as the C library would pick it, in ICU's spelling:
// "de_DE.UTF-8@euro" is "de_DE"; "C" and "POSIX" mean no language at all.
std::string collationLocale() {
  for (const char* variable : {"LC_ALL", "LC_COLLATE", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value == nullptr || *value == '\0') continue;
    std::string locale(value);
    locale = locale.substr(0, locale.find_first_of(".@"));
    if (locale == "C" || locale == "POSIX") return "";
    return locale;
  }
  return "";
}

icu::StringPiece piece(std::string_view text) {
  return {text.data(), static_cast<int32_t>(text.size())};
}

const icu::Normalizer2* nfc() {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
  return U_SUCCESS(status) ? normalizer : nullptr;
}

std::string normalized(const icu::Normalizer2& normalizer, std::string_view text) {
  std::string out;
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode status = U_ZERO_ERROR;
  normalizer.normalizeUTF8(0, piece(text), sink, nullptr, status);
  return U_SUCCESS(status) ? out : std::string(text);
}

// Every code point below U+0300 is in NFC and never combines with what comes
// before it; in UTF-8 those are exactly the texts with no byte from 0xCC up.
bool isBelowCombiningMarks(std::string_view text) {
  return std::none_of(text.begin(), text.end(),
                      [](char c) { return static_cast<unsigned char>(c) >= 0xCC; });
}

bool isNFC(const icu::Normalizer2& normalizer, std::string_view text) {
  if (isBelowCombiningMarks(text)) return true;
  UErrorCode status = U_ZERO_ERROR;
  const bool result = normalizer.isNormalizedUTF8(piece(text), status);
  return U_SUCCESS(status) && result;
}

}  // namespace

IcuTextServices::IcuTextServices() = default;

IcuTextServices::~IcuTextServices() {
  if (collator_ != nullptr) ucol_close(collator_);
}

// Opened on first use: a scan that finds fewer than two processes never
// compares names, and a one-shot run should not pay for the collation data.
UCollator* IcuTextServices::collator() {
  if (!collatorOpened_) {
    collatorOpened_ = true;
    UErrorCode status = U_ZERO_ERROR;
    collator_ = ucol_open(collationLocale().c_str(), &status);
    if (U_FAILURE(status)) {
      collator_ = nullptr;
      return nullptr;
    }
    // Secondary strength: letter case is ignored, accents are not.
    ucol_setStrength(collator_, UCOL_SECONDARY);
    ucol_setAttribute(collator_, UCOL_NORMALIZATION_MODE, UCOL_ON, &status);
  }
  return collator_;
}

ComparisonResult IcuTextServices::localizedCaseInsensitiveCompare(std::string_view left,
                                                                  std::string_view right) {
  UCollator* active = collator();
  int order = 0;
  UErrorCode status = U_ZERO_ERROR;
  if (active != nullptr) {
    order = ucol_strcollUTF8(active, left.data(), static_cast<int32_t>(left.size()), right.data(),
                             static_cast<int32_t>(right.size()), &status);
  }
  // Without collation data the names are at least ordered by their bytes.
  if (active == nullptr || U_FAILURE(status)) order = left.compare(right);
  if (order < 0) return ComparisonResult::ascending;
  if (order > 0) return ComparisonResult::descending;
  return ComparisonResult::same;
}

bool IcuTextServices::canonicallyEqual(std::string_view left, std::string_view right) {
  if (left == right) return true;
  const icu::Normalizer2* normalizer = nfc();
  if (normalizer == nullptr) return false;
  // Two different texts that are both in NFC are never equivalent; most names
  // are, which spares the normalization.
  if (isNFC(*normalizer, left) && isNFC(*normalizer, right)) return false;
  return normalized(*normalizer, left) == normalized(*normalizer, right);
}

std::string IcuTextServices::lastPathComponent(std::string_view path) {
  const std::size_t end = path.find_last_not_of('/');
  if (end == std::string_view::npos) return path.empty() ? "" : "/";
  const std::string_view trimmed = path.substr(0, end + 1);
  const std::size_t slash = trimmed.find_last_of('/');
  return std::string(slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1));
}

}  // namespace micwho::platform
