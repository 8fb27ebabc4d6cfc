#include "platform/icu/icu_text_services.h"

#include <algorithm>
#include <climits>
#include <optional>
#include <string>

namespace micwho::platform::icu {
namespace {

// The collation locale as the C library would pick it, in ICU's spelling:
// "de_DE.UTF-8@euro" is "de_DE"; "C" and "POSIX" mean no language at all.
std::string icuCollationLocale() {
  std::string locale = collationLocaleVariable();
  locale = locale.substr(0, locale.find_first_of(".@"));
  if (locale == "C" || locale == "POSIX") return "";
  return locale;
}

// ICU counts in 32 bits, and NFC may triple a text's UTF-16 units: a text
// longer than that leaves is not handed to it (no name comes near).
std::optional<std::int32_t> length32(std::string_view text) {
  if (text.size() > static_cast<std::size_t>(INT32_MAX / 4)) return std::nullopt;
  return static_cast<std::int32_t>(text.size());
}

// ICU normalizes UTF-16 only. Ill-formed UTF-8 has no UTF-16 form: such a
// text is equivalent to no other.
std::optional<std::u16string> utf16(const IcuLibrary& icu, std::string_view text) {
  const std::optional<std::int32_t> length = length32(text);
  if (!length) return std::nullopt;
  // UTF-16 never needs more units than UTF-8 has bytes.
  std::u16string out(static_cast<std::size_t>(*length) + 1, u'\0');
  std::int32_t written = 0;
  icu_c::UErrorCode status = icu_c::kZeroError;
  icu.u_strFromUTF8(out.data(), static_cast<std::int32_t>(out.size()), &written, text.data(),
                    *length, &status);
  if (!icu_c::succeeded(status)) return std::nullopt;
  out.resize(static_cast<std::size_t>(written));
  return out;
}

std::optional<std::u16string> normalized(const IcuLibrary& icu,
                                         const icu_c::UNormalizer2& normalizer,
                                         const std::u16string& text) {
  std::int32_t capacity = static_cast<std::int32_t>(text.size()) * 3 + 16;
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::u16string out(static_cast<std::size_t>(capacity), u'\0');
    icu_c::UErrorCode status = icu_c::kZeroError;
    const std::int32_t length =
        icu.unorm2_normalize(&normalizer, text.data(), static_cast<std::int32_t>(text.size()),
                             out.data(), capacity, &status);
    if (icu_c::succeeded(status)) {
      out.resize(static_cast<std::size_t>(length));
      return out;
    }
    capacity = length;  // a buffer overflow tells the length needed
  }
  return std::nullopt;
}

bool isNFC(const IcuLibrary& icu, const icu_c::UNormalizer2& normalizer,
           const std::u16string& text) {
  icu_c::UErrorCode status = icu_c::kZeroError;
  const bool result = icu.unorm2_isNormalized(&normalizer, text.data(),
                                              static_cast<std::int32_t>(text.size()), &status);
  return icu_c::succeeded(status) && result;
}

// Every code point below U+0300 is in NFC and never combines with what comes
// before it; in UTF-8 those are exactly the texts with no byte from 0xCC up.
bool isBelowCombiningMarks(std::string_view text) {
  return std::none_of(text.begin(), text.end(),
                      [](char c) { return static_cast<unsigned char>(c) >= 0xCC; });
}

ComparisonResult resultOf(int order) {
  if (order < 0) return ComparisonResult::ascending;
  if (order > 0) return ComparisonResult::descending;
  return ComparisonResult::same;
}

}  // namespace

IcuTextServices::IcuTextServices() = default;

IcuTextServices::IcuTextServices(const IcuLibrary* icu) : icu_(icu), icuLooked_(true) {}

IcuTextServices::~IcuTextServices() {
  if (collator_ != nullptr) icu_->ucol_close(collator_);
}

// Looked for on first use: a scan that finds fewer than two processes never
// compares names, and a one-shot run should not pay for loading ICU.
const IcuLibrary* IcuTextServices::icu() {
  if (!icuLooked_) {
    icuLooked_ = true;
    icu_ = IcuLibrary::system();
  }
  return icu_;
}

icu_c::UCollator* IcuTextServices::collator() {
  if (!collatorOpened_) {
    collatorOpened_ = true;
    const IcuLibrary* library = icu();
    if (library == nullptr) return nullptr;
    icu_c::UErrorCode status = icu_c::kZeroError;
    collator_ = library->ucol_open(icuCollationLocale().c_str(), &status);
    if (!icu_c::succeeded(status)) {
      if (collator_ != nullptr) library->ucol_close(collator_);
      collator_ = nullptr;
      return nullptr;
    }
    // Secondary strength: letter case is ignored, accents are not.
    library->ucol_setStrength(collator_, icu_c::kSecondaryStrength);
    library->ucol_setAttribute(collator_, icu_c::kNormalizationModeAttribute, icu_c::kOn, &status);
  }
  return collator_;
}

int IcuTextServices::compareWithoutIcu(std::string_view left, std::string_view right) {
  if (!libcCollation_) libcCollation_ = std::make_unique<LibcCollation>(collationLocaleVariable());
  return libcCollation_->compare(left, right);
}

ComparisonResult IcuTextServices::localizedCaseInsensitiveCompare(std::string_view left,
                                                                  std::string_view right) {
  icu_c::UCollator* active = collator();
  if (active == nullptr) return resultOf(compareWithoutIcu(left, right));
  const std::optional<std::int32_t> leftLength = length32(left);
  const std::optional<std::int32_t> rightLength = length32(right);
  icu_c::UErrorCode status = icu_c::kZeroError;
  int order = 0;
  if (leftLength && rightLength) {
    order = icu_->ucol_strcollUTF8(active, left.data(), *leftLength, right.data(), *rightLength,
                                   &status);
  }
  // Where ICU cannot collate them, the names are at least ordered by their bytes.
  if (!leftLength || !rightLength || !icu_c::succeeded(status)) order = left.compare(right);
  return resultOf(order);
}

bool IcuTextServices::canonicallyEqual(std::string_view left, std::string_view right) {
  if (left == right) return true;
  // Two different texts that are both in NFC are never equivalent; most names
  // are, which spares ICU and the normalization.
  if (isBelowCombiningMarks(left) && isBelowCombiningMarks(right)) return false;
  const IcuLibrary* library = icu();
  if (library == nullptr) return false;
  icu_c::UErrorCode status = icu_c::kZeroError;
  const icu_c::UNormalizer2* normalizer = library->unorm2_getNFCInstance(&status);
  if (normalizer == nullptr || !icu_c::succeeded(status)) return false;
  const std::optional<std::u16string> a = utf16(*library, left);
  const std::optional<std::u16string> b = utf16(*library, right);
  if (!a || !b) return false;
  if (isNFC(*library, *normalizer, *a) && isNFC(*library, *normalizer, *b)) return false;
  const std::optional<std::u16string> normalA = normalized(*library, *normalizer, *a);
  const std::optional<std::u16string> normalB = normalized(*library, *normalizer, *b);
  return normalA && normalB && *normalA == *normalB;
}

std::string IcuTextServices::lastPathComponent(std::string_view path) {
  const std::size_t end = path.find_last_not_of('/');
  if (end == std::string_view::npos) return path.empty() ? "" : "/";
  const std::string_view trimmed = path.substr(0, end + 1);
  const std::size_t slash = trimmed.find_last_of('/');
  return std::string(slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1));
}

}  // namespace micwho::platform::icu
