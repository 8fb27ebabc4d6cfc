#include "platform/macos/foundation_text_services.h"

#import <Foundation/Foundation.h>

#include "platform/macos/foundation_strings.h"

namespace micwho::platform::macos {

ComparisonResult FoundationTextServices::localizedCaseInsensitiveCompare(std::string_view left,
                                                                         std::string_view right) {
  @autoreleasepool {
    switch ([foundationString(left) localizedCaseInsensitiveCompare:foundationString(right)]) {
      case NSOrderedAscending: return ComparisonResult::ascending;
      case NSOrderedDescending: return ComparisonResult::descending;
      default: return ComparisonResult::same;
    }
  }
}

// Without NSLiteralSearch, compare: treats precomposed and decomposed forms
// of the same characters as equal, and nothing else: case still counts.
bool FoundationTextServices::canonicallyEqual(std::string_view left, std::string_view right) {
  if (left == right) return true;
  @autoreleasepool {
    return [foundationString(left) compare:foundationString(right)] == NSOrderedSame;
  }
}

std::string FoundationTextServices::lastPathComponent(std::string_view path) {
  @autoreleasepool {
    return utf8Text([foundationString(path) lastPathComponent]).value_or(std::string());
  }
}

}  // namespace micwho::platform::macos
