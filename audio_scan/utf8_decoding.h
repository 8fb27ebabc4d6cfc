#pragma once

#include <string>
#include <string_view>

namespace micwho {

// Bytes to UTF-8 text that is always well formed: each maximal subpart of an
// ill-formed sequence becomes one U+FFFD, as Unicode recommends, so the same
// bytes give the same text on every system. Never fails.
std::string decodeUTF8Replacing(std::string_view bytes);

}  // namespace micwho
