#include "platform/macos/foundation_strings.h"

namespace micwho::platform::macos {

NSString* foundationString(std::string_view text) {
  NSString* string = [[[NSString alloc] initWithBytes:text.data()
                                               length:text.size()
                                             encoding:NSUTF8StringEncoding] autorelease];
  return string != nil ? string : @"";
}

// Lossy, so that a string with a lone surrogate still gives its other
// characters rather than nothing.
std::optional<std::string> utf8Text(NSString* text) {
  if (text == nil) return std::nullopt;
  NSData* bytes = [text dataUsingEncoding:NSUTF8StringEncoding allowLossyConversion:YES];
  if (bytes == nil) return std::string();
  return std::string(static_cast<const char*>([bytes bytes]), [bytes length]);
}

}  // namespace micwho::platform::macos
