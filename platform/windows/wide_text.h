#pragma once

#include <string>
#include <string_view>

namespace micwho::platform::windows {

// Windows speaks UTF-16; micwho's texts are UTF-8. A lone surrogate, which a
// file name may hold, becomes U+FFFD.
std::string utf8FromWide(std::wstring_view text);
std::wstring wideFromUtf8(std::string_view text);

}  // namespace micwho::platform::windows
