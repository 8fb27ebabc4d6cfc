#include "platform/icu/icu_text_services.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace micwho::platform {
namespace {

TEST(IcuTextServices, LastPathComponentFollowsPathRules) {
  IcuTextServices text;
  const std::pair<const char*, const char*> cases[] = {
      {"/usr/bin/arecord", "arecord"},
      {"/tmp/", "tmp"},
      {"rec///", "rec"},
      {"plain", "plain"},
      {"/", "/"},
      {"///", "/"},
      {"", ""},
      {"/a b/c.d", "c.d"},
      {"/x/\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"}};
  for (const auto& [path, component] : cases) {
    EXPECT_EQ(text.lastPathComponent(path), component) << path;
  }
}

TEST(IcuTextServices, ComparesIgnoringCaseButNotAccents) {
  IcuTextServices text;
  using R = ComparisonResult;
  EXPECT_EQ(text.localizedCaseInsensitiveCompare("alpha", "Beta"), R::ascending);
  EXPECT_EQ(text.localizedCaseInsensitiveCompare("Beta", "alpha"), R::descending);
  EXPECT_EQ(text.localizedCaseInsensitiveCompare("ZOOM", "zoom"), R::same);
  EXPECT_NE(text.localizedCaseInsensitiveCompare("resume", "r\xC3\xA9sum\xC3\xA9"), R::same);
  EXPECT_EQ(text.localizedCaseInsensitiveCompare("Caf\xC3\xA9", "cafe\xCC\x81"), R::same);
}

TEST(IcuTextServices, EqualityIsCanonicalEquivalence) {
  IcuTextServices text;
  EXPECT_TRUE(text.canonicallyEqual("Zoom", "Zoom"));
  EXPECT_TRUE(text.canonicallyEqual("Caf\xC3\xA9", "Cafe\xCC\x81"));
  EXPECT_TRUE(
      text.canonicallyEqual("\xE1\xB8\x8B\xCC\xA3", "d\xCC\xA3\xCC\x87"));  // reordered marks
  EXPECT_FALSE(text.canonicallyEqual("Zoom", "zoom"));
  EXPECT_FALSE(text.canonicallyEqual("Caf\xC3\xA9", "Cafe"));
  EXPECT_FALSE(text.canonicallyEqual("\xEF\xAC\x81", "fi"));  // only compatibility-equal
}

TEST(IcuTextServices, FollowsTheUsersCollationLocale) {
  // Swedish puts "ö" after "z"; German puts it with "o".
  const char* saved = std::getenv("LC_ALL");
  const std::string restore = saved ? saved : "";
  setenv("LC_ALL", "sv_SE.UTF-8", 1);
  EXPECT_EQ(IcuTextServices().localizedCaseInsensitiveCompare("\xC3\xB6l", "zebra"),
            ComparisonResult::descending);
  setenv("LC_ALL", "de_DE.UTF-8@euro", 1);
  EXPECT_EQ(IcuTextServices().localizedCaseInsensitiveCompare("\xC3\xB6l", "zebra"),
            ComparisonResult::ascending);
  if (saved) {
    setenv("LC_ALL", restore.c_str(), 1);
  } else {
    unsetenv("LC_ALL");
  }
}

}  // namespace
}  // namespace micwho::platform
