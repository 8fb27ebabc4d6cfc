#include "platform/macos/foundation_text_services.h"

#include <gtest/gtest.h>

#include "tests/unit/text_service_cases.h"

namespace micwho::platform::macos {
namespace {

// Only what GNUstep's Foundation answers as Apple's does (tests/README.md
// lists where they differ): these check what the backend makes of the answers.
TEST(FoundationTextServices, KeepsFoundationsOrder) {
  FoundationTextServices text;
  for (const auto& [left, right, order] : testing::kCaseInsensitiveOrders) {
    EXPECT_EQ(text.localizedCaseInsensitiveCompare(left, right), order) << left << " " << right;
  }
}

TEST(FoundationTextServices, EqualityIsCanonicalEquivalence) {
  FoundationTextServices text;
  for (const auto& [left, right, equal] : testing::kCanonicalEquality) {
    EXPECT_EQ(text.canonicallyEqual(left, right), equal) << left << " " << right;
  }
}

TEST(FoundationTextServices, LastPathComponentFollowsPathRules) {
  FoundationTextServices text;
  for (const auto& [path, component] : testing::kLastPathComponents) {
    EXPECT_EQ(text.lastPathComponent(path), component) << path;
  }
}

}  // namespace
}  // namespace micwho::platform::macos
