/*
 * Looks up a path by pid and repairs ill-formed UTF-8 in it, passing an absent path through.
 */
#include "audio_scan/executable_path.h"

#include "audio_scan/utf8_decoding.h"

namespace micwho {

std::optional<std::string> executablePath(platform::ExecutablePaths& paths, std::int32_t pid) {
  const std::optional<std::string> path = paths.pathOf(pid);
  if (!path) return std::nullopt;
  return decodeUTF8Replacing(*path);
}

}  // namespace micwho
