#include "platform/icu/icu_text_services.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "tests/unit/text_service_cases.h"

namespace micwho::platform::icu {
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
  // Not in FCD form: equal only when the collator normalizes.
  EXPECT_EQ(text.localizedCaseInsensitiveCompare("\xE1\xB8\x8B\xCC\xA3", "d\xCC\xA3\xCC\x87"),
            ComparisonResult::same);
}

TEST(IcuTextServices, EqualityIsCanonicalEquivalence) {
  IcuTextServices text;
  for (const auto& [left, right, equal] : testing::kCanonicalEquality) {
    EXPECT_EQ(text.canonicallyEqual(left, right), equal) << left << " " << right;
  }
  EXPECT_TRUE(text.canonicallyEqual("\xE2\x84\xAB", "\xC3\x85"));                  // a singleton
  EXPECT_TRUE(text.canonicallyEqual("\xEA\xB0\x80", "\xE1\x84\x80\xE1\x85\xA1"));  // Hangul
}

// Sets the locale variables for one test, and puts back what was there.
class LocaleVariables {
 public:
  LocaleVariables() {
    for (std::size_t i = 0; i < kNames.size(); ++i) {
      const char* value = std::getenv(kNames[i]);
      if (value != nullptr) saved_[i] = value;
    }
  }
  ~LocaleVariables() {
    for (std::size_t i = 0; i < kNames.size(); ++i) assign(kNames[i], saved_[i]);
  }
  void set(const std::array<std::optional<std::string>, 3>& values) {
    for (std::size_t i = 0; i < kNames.size(); ++i) assign(kNames[i], values[i]);
  }

  static constexpr std::array<const char*, 3> kNames{"LC_ALL", "LC_COLLATE", "LANG"};

 private:
  static void assign(const char* name, const std::optional<std::string>& value) {
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }

  std::array<std::optional<std::string>, 3> saved_;
};

TEST(IcuTextServices, FollowsTheUsersCollationLocale) {
  // Swedish puts "ö" after "z"; German puts it with "o", as does the root
  // collation that "C" stands for. LC_ALL, then LC_COLLATE, then LANG.
  const std::optional<std::string> none;
  const std::string sv = "sv_SE.UTF-8";
  const std::string de = "de_DE.UTF-8@euro";
  const struct {
    std::array<std::optional<std::string>, 3> variables;  // LC_ALL, LC_COLLATE, LANG
    ComparisonResult order;
  } cases[] = {
      {{sv, de, de}, ComparisonResult::descending},
      {{de, sv, sv}, ComparisonResult::ascending},
      {{"C", sv, sv}, ComparisonResult::ascending},
      {{none, sv, de}, ComparisonResult::descending},
      {{"", de, sv}, ComparisonResult::ascending},
      {{none, none, sv}, ComparisonResult::descending},
  };
  LocaleVariables variables;
  for (const auto& c : cases) {
    variables.set(c.variables);
    EXPECT_EQ(IcuTextServices().localizedCaseInsensitiveCompare("\xC3\xB6l", "zebra"), c.order)
        << c.variables[0].value_or("unset") << " " << c.variables[1].value_or("unset") << " "
        << c.variables[2].value_or("unset");
  }
}

TEST(IcuLibrary, TakesTheNewestMajorVersionAFolderHolds) {
  const struct {
    std::vector<std::string> names;
    std::vector<int> versions;
  } cases[] = {
      {{"libicui18n.so.72", "libicui18n.so.72.1", "libicuuc.so.72"}, {72}},
      {{"libicui18n.so.70", "libicui18n.so.74", "libicui18n.so.100"}, {100, 74, 70}},
      {{"libicui18n.so", "libicui18n.so.", "libicui18n.so.7x", "libicui18n.a"}, {}},
      {{"libicuuc.so.74", "libc.so.6"}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(icuVersionsAmong(c.names), c.versions);
}

TEST(IcuLibrary, IsFoundAndOrdersAsItsCollatorDoes) {
  // The tests run where ICU is installed: finding none would leave every
  // order below to the C library's.
  ASSERT_NE(IcuLibrary::system(), nullptr);
  IcuTextServices text(IcuLibrary::system());
  EXPECT_EQ(text.localizedCaseInsensitiveCompare("\xC3\x89tude", "zoom"),
            ComparisonResult::ascending);
}

// Where the system has no ICU: the C library's collation, letters lowercased
// first; with no locale installed (C.UTF-8, as in a minimal system), code
// point order. Only equal bytes are equal.
TEST(IcuTextServices, WithoutIcuOrdersByTheCLibraryIgnoringCase) {
  LocaleVariables variables;
  variables.set({std::nullopt, std::nullopt, std::nullopt});
  IcuTextServices text(nullptr);
  const testing::OrderCase cases[] = {
      {"alpha", "Beta", ComparisonResult::ascending},
      {"Beta", "alpha", ComparisonResult::descending},
      {"ZOOM", "zoom", ComparisonResult::same},
      {"\xC3\x89TUDE", "\xC3\xA9tude", ComparisonResult::same},  // beyond ASCII too
      {"zoom", "\xC3\xA9tude", ComparisonResult::ascending},     // é is U+00E9
      {"a\xFF", "a\xFE", ComparisonResult::same},                // both not UTF-8
      {"a\xFF", "A", ComparisonResult::descending},
  };
  for (const auto& [left, right, order] : cases) {
    EXPECT_EQ(text.localizedCaseInsensitiveCompare(left, right), order) << left << " " << right;
  }
  EXPECT_TRUE(text.canonicallyEqual("Caf\xC3\xA9", "Caf\xC3\xA9"));
  EXPECT_FALSE(text.canonicallyEqual("Caf\xC3\xA9", "Cafe\xCC\x81"));
  // An unknown locale orders as none.
  variables.set({"xx_YY.UTF-8", std::nullopt, std::nullopt});
  EXPECT_EQ(IcuTextServices(nullptr).localizedCaseInsensitiveCompare("zoom", "\xC3\xA9tude"),
            ComparisonResult::ascending);
}

}  // namespace
}  // namespace micwho::platform::icu
