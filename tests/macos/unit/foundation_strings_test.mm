#include "platform/macos/foundation_strings.h"

#include <gtest/gtest.h>

namespace micwho::platform::macos {
namespace {

TEST(FoundationStrings, NilIsAbsentAndEveryStringIsPresent) {
  @autoreleasepool {
    EXPECT_EQ(utf8Text(nil), std::nullopt);
    EXPECT_EQ(utf8Text(@""), std::string());
    EXPECT_EQ(utf8Text(foundationString("Zo\xC3\xB6m \xF0\x9F\x8E\xA4")),
              "Zo\xC3\xB6m \xF0\x9F\x8E\xA4");
    // A lone surrogate has no UTF-8 form; the characters around it stay.
    NSMutableString* lone = [NSMutableString stringWithString:@"a"];
    [lone appendFormat:@"%C", static_cast<unichar>(0xD800)];
    [lone appendString:@"b"];
    const std::optional<std::string> text = utf8Text(lone);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(text->front(), 'a');
    EXPECT_EQ(text->back(), 'b');
  }
}

TEST(FoundationStrings, BytesThatAreNotUtf8BecomeAnEmptyString) {
  @autoreleasepool {
    NSString* string = foundationString("a\xFF!");
    ASSERT_NE(string, nil);
    EXPECT_EQ([string length], 0u);
  }
}

}  // namespace
}  // namespace micwho::platform::macos
