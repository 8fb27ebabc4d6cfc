#include "audio_scan/executable_path.h"

#include <array>
#include <cstring>
#include <string_view>

#include "audio_scan/utf8_decoding.h"

namespace micwho {

std::optional<std::string> executablePath(platform::ExecutablePaths& paths, std::int32_t pid) {
  std::array<char, platform::kPathBufferSize> buffer{};
  if (paths.pidPath(pid, buffer.data(), platform::kPathBufferSize) <= 0) {
    return std::nullopt;
  }
  // A buffer with no zero byte is taken whole rather than read past its end.
  const std::size_t length = ::strnlen(buffer.data(), buffer.size());
  return decodeUTF8Replacing(std::string_view(buffer.data(), length));
}

}  // namespace micwho
