/*
 * Checks the ICU-backed text services: last path components, comparison that ignores case, and
 * canonical equality, mostly against tables shared through text_service_cases.h. The last test
 * changes LC_ALL for the whole process and has to put it back before it ends.
 */
#include "platform/icu/icu_text_services.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/unit/text_service_cases.h"

namespace micwho::platform {
namespace {

TEST(IcuTextServices, LastPathComponentFollowsPathRules) {
  IcuTextServices text;
  for (const auto& [path, component] : testing::kLastPathComponents) {
    EXPECT_EQ(text.lastPathComponent(path), component) << path;
  }
}

TEST(IcuTextServices, ComparesIgnoringCaseButNotAccents) {
  IcuTextServices text;
  for (const auto& [left, right, order] : testing::kCaseInsensitiveOrders) {
    EXPECT_EQ(text.localizedCaseInsensitiveCompare(left, right), order) << left << " " << right;
  }
  EXPECT_NE(text.localizedCaseInsensitiveCompare("resume", "r\xC3\xA9sum\xC3\xA9"),
            ComparisonResult::same);
}

TEST(IcuTextServices, EqualityIsCanonicalEquivalence) {
  IcuTextServices text;
  for (const auto& [left, right, equal] : testing::kCanonicalEquality) {
    EXPECT_EQ(text.canonicallyEqual(left, right), equal) << left << " " << right;
  }
  // U+212B, the angstrom sign, decomposes canonically to the same sequence as U+00C5.
  EXPECT_TRUE(text.canonicallyEqual("\xE2\x84\xAB", "\xC3\x85"));                  // a singleton
  // The syllable U+AC00 equals the jamo U+1100 and U+1161 in sequence.
  EXPECT_TRUE(text.canonicallyEqual("\xEA\xB0\x80", "\xE1\x84\x80\xE1\x85\xA1"));  // Hangul
}

TEST(IcuTextServices, FollowsTheUsersCollationLocale) {
  // Swedish puts "ö" after "z"; German puts it with "o".
  const char* saved = std::getenv("LC_ALL");
  // Copied because setenv may invalidate the text getenv pointed to. Afterwards `saved` serves
  // only to tell whether the variable was set.
  const std::string restore = saved ? saved : "";
  setenv("LC_ALL", "sv_SE.UTF-8", 1);
  // A new object is built after each setenv, so that the comparison is made under the locale just
  // set.
  EXPECT_EQ(IcuTextServices().localizedCaseInsensitiveCompare("\xC3\xB6l", "zebra"),
            ComparisonResult::descending);
  // The "@euro" modifier must not keep the German order from being found.
  setenv("LC_ALL", "de_DE.UTF-8@euro", 1);
  EXPECT_EQ(IcuTextServices().localizedCaseInsensitiveCompare("\xC3\xB6l", "zebra"),
            ComparisonResult::ascending);
  // The checks above are EXPECTs, so this is reached even when one fails. A variable that was
  // unset is unset again, not left with a value.
  if (saved) {
    setenv("LC_ALL", restore.c_str(), 1);
  } else {
    unsetenv("LC_ALL");
  }
}

}  // namespace
}  // namespace micwho::platform
