/*
 * Converts between UTF-16 and UTF-8 in two calls: the first only measures, the second fills a
 * string of that size. Empty text returns early because Windows treats a zero length as an error,
 * and a failed measurement gives an empty string.
 */
#include "platform/windows/wide_text.h"

#include <windows.h>

namespace micwho::platform::windows {

std::string utf8FromWide(std::wstring_view text) {
  if (text.empty()) return {};
  // With an explicit length the view needs no terminator, and `size` counts none.
  const int length = static_cast<int>(text.size());
  const int size =
      ::WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
  std::string result(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  if (size > 0) {
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), length, result.data(), size, nullptr, nullptr);
  }
  return result;
}

std::wstring wideFromUtf8(std::string_view text) {
  if (text.empty()) return {};
  const int length = static_cast<int>(text.size());
  const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
  std::wstring result(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
  if (size > 0) ::MultiByteToWideChar(CP_UTF8, 0, text.data(), length, result.data(), size);
  return result;
}

}  // namespace micwho::platform::windows
