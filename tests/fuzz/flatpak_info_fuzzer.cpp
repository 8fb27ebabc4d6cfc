// Whatever a sandbox's root holds as /.flatpak-info, an application id is
// only ever taken from it as Flatpak itself would accept the name, and an
// instance id only as the number that names a folder of Flatpak's record.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/linux/flatpak_info.h"

namespace {

bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Flatpak's own grammar for application names, written out character by
// character: at most 255 bytes; at least three elements separated by single
// dots; ASCII letters, digits, '_' and '-' only; no element starts with a
// digit; a '-' only in the last element.
bool flatpakAccepts(std::string_view name) {
  if (name.empty() || name.size() > 255) return false;
  int dots = 0;
  bool elementStart = true;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (c == '.') {
      if (elementStart) return false;
      ++dots;
      elementStart = true;
      continue;
    }
    if (c == '-' && name.find('.', i) != std::string_view::npos) return false;
    if (!isLetter(c) && !isDigit(c) && c != '_' && c != '-') return false;
    if (elementStart && isDigit(c)) return false;
    elementStart = false;
  }
  return !elementStart && dots >= 2;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto id = micwho::platform::flatpakApplicationID(text);
  if (id && (!flatpakAccepts(*id) || text.find(*id) == std::string_view::npos)) std::abort();
  const auto instance = micwho::platform::flatpakInstanceID(text);
  if (instance && (instance->empty() || instance->size() > 20 ||
                   instance->find_first_not_of("0123456789") != std::string::npos ||
                   text.find("instance-id") == std::string_view::npos ||
                   text.find(*instance) == std::string_view::npos)) {
    std::abort();
  }
  return 0;
}
