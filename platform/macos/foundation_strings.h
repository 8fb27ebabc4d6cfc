#pragma once

#import <Foundation/Foundation.h>

#include <optional>
#include <string>
#include <string_view>

namespace micwho::platform::macos {

// UTF-8 bytes as an autoreleased NSString; bytes that are not UTF-8 give "".
NSString* foundationString(std::string_view text);

// An NSString as UTF-8; nil is absent.
std::optional<std::string> utf8Text(NSString* text);

}  // namespace micwho::platform::macos
