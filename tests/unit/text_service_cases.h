/*
 * Holds tables of UTF-8 input and expected answers for the platform's text services: last path
 * components, ordering and equality. They are inline constants, so several test programs can
 * include them and hold different implementations to the same answers.
 */
#pragma once

#include <utility>

#include "platform/text_services.h"

namespace micwho::testing {

// What every TextServices must answer, whichever library is behind it.

inline constexpr std::pair<const char*, const char*> kLastPathComponents[] = {
    {"/usr/bin/arecord", "arecord"},
    {"/tmp/", "tmp"},
    {"rec///", "rec"},
    {"plain", "plain"},
    {"/", "/"},
    {"///", "/"},
    {"", ""},
    {"/a b/c.d", "c.d"},
    {"/x/\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"}};

// `order` is the place of `left` relative to `right`.
struct OrderCase {
  const char* left;
  const char* right;
  platform::ComparisonResult order;
};

// Case-insensitive, in a locale where Apple's, ICU's and GNUstep's agree.
inline constexpr OrderCase kCaseInsensitiveOrders[] = {
    {"alpha", "Beta", platform::ComparisonResult::ascending},
    {"Beta", "alpha", platform::ComparisonResult::descending},
    {"ZOOM", "zoom", platform::ComparisonResult::same},
    {"Caf\xC3\xA9", "cafe\xCC\x81", platform::ComparisonResult::same},
    {"\xC3\x89tude", "zoom", platform::ComparisonResult::ascending},
};

struct EqualityCase {
  const char* left;
  const char* right;
  bool equal;
};

// Composed and decomposed spellings of one character are equal, also when their combining marks
// come in another order. Case, accents and ligatures still make a difference.
inline constexpr EqualityCase kCanonicalEquality[] = {
    {"Zoom", "Zoom", true},
    {"Caf\xC3\xA9", "Cafe\xCC\x81", true},
    {"\xE1\xB8\x8B\xCC\xA3", "d\xCC\xA3\xCC\x87", true},  // reordered marks
    {"Zoom", "zoom", false},
    {"Caf\xC3\xA9", "Cafe", false},
    {"\xEF\xAC\x81", "fi", false},  // only compatibility-equal
};

}  // namespace micwho::testing
