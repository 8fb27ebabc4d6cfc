#include "platform/linux/flatpak_info.h"

#include <algorithm>
#include <string>

#include "platform/linux/small_file.h"

namespace micwho::platform {
namespace {

constexpr std::size_t kLongestApplicationID = 255;

std::string_view trimmed(std::string_view text) {
  const std::size_t begin = text.find_first_not_of(" \t\r");
  if (begin == std::string_view::npos) return {};
  return text.substr(begin, text.find_last_not_of(" \t\r") - begin + 1);
}

bool isNameCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

// Flatpak's rule for the names it runs: at least three dot-separated
// elements of ASCII letters, digits, '_' and '-', none empty and none starting
// with a digit, and a '-' only in the last one. Flatpak refuses any other
// name, so a file that gives one was not written by Flatpak.
bool isApplicationID(std::string_view id) {
  if (id.size() > kLongestApplicationID) return false;
  const std::size_t lastDot = id.rfind('.');
  if (lastDot == std::string_view::npos || id.find('-') < lastDot) return false;
  int elements = 0;
  std::size_t start = 0;
  while (start <= id.size()) {
    const std::size_t end = std::min(id.find('.', start), id.size());
    const std::string_view element = id.substr(start, end - start);
    if (element.empty() || (element[0] >= '0' && element[0] <= '9') ||
        !std::all_of(element.begin(), element.end(), isNameCharacter)) {
      return false;
    }
    ++elements;
    start = end + 1;
  }
  return elements >= 3;
}

}  // namespace

std::optional<std::string> flatpakApplicationID(std::string_view keyFile) {
  bool inApplication = false;
  while (!keyFile.empty()) {
    const std::size_t end = std::min(keyFile.find('\n'), keyFile.size());
    const std::string_view line = trimmed(keyFile.substr(0, end));
    keyFile.remove_prefix(std::min(end + 1, keyFile.size()));
    if (line.empty() || line[0] == '#') continue;
    if (line.front() == '[') {
      inApplication = line == "[Application]";
      continue;
    }
    const std::size_t equals = line.find('=');
    if (!inApplication || equals == std::string_view::npos ||
        trimmed(line.substr(0, equals)) != "name") {
      continue;
    }
    const std::string_view id = trimmed(line.substr(equals + 1));
    if (!isApplicationID(id)) return std::nullopt;
    return std::string(id);
  }
  return std::nullopt;
}

std::optional<std::string> sandboxApplicationID(std::int32_t pid) {
  // /proc/<pid>/root leads into the process's own root; the file itself must
  // be a regular file there, never a link that leads elsewhere.
  const std::optional<std::string> text =
      readSmallRegularFile("/proc/" + std::to_string(pid) + "/root/.flatpak-info", 65536);
  if (!text) return std::nullopt;
  return flatpakApplicationID(*text);
}

}  // namespace micwho::platform
