#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace micwho::platform::icu {

// ICU's C interface, as every ICU since 50 exports it. micwho finds the
// system's ICU when it first needs it, whatever its version, so that one
// binary runs on every distribution; the declarations are ICU's stable C ABI,
// written out here so that building needs no ICU at all.
namespace icu_c {
using UErrorCode = int;
using UChar = char16_t;
using UBool = std::int8_t;
struct UCollator;
struct UNormalizer2;

inline constexpr UErrorCode kZeroError = 0;
inline constexpr int kSecondaryStrength = 1;           // UCOL_SECONDARY
inline constexpr int kNormalizationModeAttribute = 4;  // UCOL_NORMALIZATION_MODE
inline constexpr int kOn = 17;                         // UCOL_ON
inline bool succeeded(UErrorCode status) { return status <= kZeroError; }
}  // namespace icu_c

struct IcuLibrary {
  // libicui18n: collation.
  icu_c::UCollator* (*ucol_open)(const char* locale, icu_c::UErrorCode* status);
  void (*ucol_close)(icu_c::UCollator* collator);
  void (*ucol_setStrength)(icu_c::UCollator* collator, int strength);
  void (*ucol_setAttribute)(icu_c::UCollator* collator, int attribute, int value,
                            icu_c::UErrorCode* status);
  int (*ucol_strcollUTF8)(icu_c::UCollator* collator, const char* left, std::int32_t leftLength,
                          const char* right, std::int32_t rightLength, icu_c::UErrorCode* status);
  // libicuuc: normalization, which works on UTF-16.
  const icu_c::UNormalizer2* (*unorm2_getNFCInstance)(icu_c::UErrorCode* status);
  std::int32_t (*unorm2_normalize)(const icu_c::UNormalizer2* normalizer, const icu_c::UChar* text,
                                   std::int32_t length, icu_c::UChar* out, std::int32_t capacity,
                                   icu_c::UErrorCode* status);
  icu_c::UBool (*unorm2_isNormalized)(const icu_c::UNormalizer2* normalizer,
                                      const icu_c::UChar* text, std::int32_t length,
                                      icu_c::UErrorCode* status);
  icu_c::UChar* (*u_strFromUTF8)(icu_c::UChar* out, std::int32_t capacity, std::int32_t* outLength,
                                 const char* text, std::int32_t length, icu_c::UErrorCode* status);

  // The system's ICU, loaded on the first call; null when the system has
  // none that micwho can use. Never unloaded.
  static const IcuLibrary* system();
};

// The ICU major versions whose libicui18n.so.<version> a folder's file names
// hold, newest first.
std::vector<int> icuVersionsAmong(const std::vector<std::string>& fileNames);

}  // namespace micwho::platform::icu
