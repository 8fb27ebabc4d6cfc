/*
 * Compares names by the user's locale or by canonical equivalence and takes the last component of
 * a path. Both comparisons take UTF-8 and convert it to UTF-16 for the Windows calls. When Windows
 * gives no answer they still return a result, from the bytes or from the text as it was converted.
 * No state is kept between calls.
 */
#include "platform/windows/win32_text_services.h"

#include <windows.h>

#include "platform/windows/wide_text.h"

namespace micwho::platform::windows {
namespace {

std::wstring normalizedC(const std::wstring& text) {
  const int length = static_cast<int>(text.size());
  int size = ::NormalizeString(NormalizationC, text.c_str(), length, nullptr, 0);
  // The first answer is an estimate; a second call may ask for more room.
  for (int attempt = 0; attempt < 3 && size > 0; ++attempt) {
    // A negative result with ERROR_INSUFFICIENT_BUFFER carries the new size estimate with its sign
    // turned, so -12 makes the next buffer 12 units long. Three attempts at most keep the loop
    // finite.
    std::wstring result(static_cast<std::size_t>(size), L'\0');
    const int written =
        ::NormalizeString(NormalizationC, text.c_str(), length, result.data(), size);
    if (written > 0) {
      result.resize(static_cast<std::size_t>(written));
      return result;
    }
    if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER) break;
    size = -written;
  }
  // Text that cannot be normalized, such as invalid Unicode, comes back unchanged, so callers
  // still have something to compare.
  return text;
}

}  // namespace

ComparisonResult Win32TextServices::localizedCaseInsensitiveCompare(std::string_view left,
                                                                    std::string_view right) {
  const std::wstring wideLeft = wideFromUtf8(left);
  const std::wstring wideRight = wideFromUtf8(right);
  const int order = ::CompareStringEx(LOCALE_NAME_USER_DEFAULT, NORM_IGNORECASE, wideLeft.c_str(),
                                      static_cast<int>(wideLeft.size()), wideRight.c_str(),
                                      static_cast<int>(wideRight.size()), nullptr, nullptr, 0);
  // Without an answer the names are at least ordered by their bytes.
  if (order == 0) {
    // Unlike the locale's order, this fallback tells upper from lower case.
    const int bytes = left.compare(right);
    return bytes < 0 ? ComparisonResult::ascending
                     : (bytes > 0 ? ComparisonResult::descending : ComparisonResult::same);
  }
  if (order == CSTR_LESS_THAN) return ComparisonResult::ascending;
  if (order == CSTR_GREATER_THAN) return ComparisonResult::descending;
  return ComparisonResult::same;
}

bool Win32TextServices::canonicallyEqual(std::string_view left, std::string_view right) {
  // Equal bytes need no conversion. Otherwise a precomposed "é" (U+00E9) equals "e" followed by
  // U+0301, since both normalize to the same unit.
  if (left == right) return true;
  return normalizedC(wideFromUtf8(left)) == normalizedC(wideFromUtf8(right));
}

std::string Win32TextServices::lastPathComponent(std::string_view path) {
  constexpr std::string_view separators = "\\/";
  const std::size_t end = path.find_last_not_of(separators);
  // A path of nothing but separators gives its first one, and an empty path gives empty text.
  if (end == std::string_view::npos) return path.empty() ? "" : std::string(path.substr(0, 1));
  // Trailing separators go first, or the component after the last one would be empty:
  // `C:\apps\rec.exe\` gives `rec.exe`, and `C:\` gives `C:`.
  const std::string_view trimmed = path.substr(0, end + 1);
  const std::size_t separator = trimmed.find_last_of(separators);
  return std::string(separator == std::string_view::npos ? trimmed : trimmed.substr(separator + 1));
}

}  // namespace micwho::platform::windows
