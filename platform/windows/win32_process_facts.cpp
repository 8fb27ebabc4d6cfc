/*
 * Finds out what a process is from its pid: its image path, its package family and the description
 * in its executable's version resource. Each lookup opens the process with limited query rights
 * and closes it on return. A process that cannot be opened gives no result, while a path or family
 * that cannot be read leaves only that field empty in the larger records. Paths stay UTF-16 for
 * the Windows calls and become UTF-8 on the way out.
 */
#include "platform/windows/win32_process_facts.h"

#include <windows.h>
// After windows.h, whose types it uses.
#include <tlhelp32.h>

#include <cstring>
#include <cwchar>

#include "platform/windows/unique_handle.h"
#include "platform/windows/wide_text.h"

// Declared by the Windows SDK's appmodel.h, which MinGW-w64 lacks; kernel32
// exports it from Windows 8 on.
extern "C" __declspec(dllimport) LONG WINAPI
    GetPackageFamilyName(HANDLE process, UINT32* length, PWSTR name);

namespace micwho::platform::windows {
namespace {

UniqueHandle openForQuery(std::int32_t pid) {
  // A negative pid would otherwise wrap to a large DWORD: -1 becomes 4294967295.
  if (pid <= 0) return {};
  return UniqueHandle(
      ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
}

std::optional<std::wstring> imagePath(HANDLE process) {
  // Long paths (\\?\ and beyond MAX_PATH) fit in 32767 characters.
  std::wstring path(32768, L'\0');
  // Goes in as the buffer's size in characters and comes back as the path's length without the
  // terminator.
  DWORD size = static_cast<DWORD>(path.size());
  if (!::QueryFullProcessImageNameW(process, 0, path.data(), &size) || size == 0) {
    return std::nullopt;
  }
  path.resize(size);
  return path;
}

// A process that belongs to no package answers APPMODEL_ERROR_NO_PACKAGE.
std::optional<std::string> packageFamily(HANDLE process) {
  UINT32 length = 0;
  // Without a buffer, ERROR_INSUFFICIENT_BUFFER is the good answer: the process has a family name,
  // and `length` now says how much room it needs.
  if (::GetPackageFamilyName(process, &length, nullptr) != ERROR_INSUFFICIENT_BUFFER ||
      length == 0) {
    return std::nullopt;
  }
  std::wstring name(length, L'\0');
  if (::GetPackageFamilyName(process, &length, name.data()) != ERROR_SUCCESS) return std::nullopt;
  // `length` counts the terminator, which would otherwise end up inside the UTF-8 text.
  name.resize(::wcsnlen(name.c_str(), name.size()));
  if (name.empty()) return std::nullopt;
  return utf8FromWide(name);
}

std::optional<std::wstring> versionString(const std::vector<unsigned char>& block,
                                          const std::wstring& key) {
  void* value = nullptr;
  UINT length = 0;
  if (!::VerQueryValueW(block.data(), key.c_str(), &value, &length) || value == nullptr ||
      length == 0) {
    return std::nullopt;
  }
  const auto* text = static_cast<const wchar_t*>(value);
  // Copied, because `value` points into `block`. The text ends at the first null or at `length`,
  // whichever comes first, so a string without a terminator is not read past its end.
  std::wstring result(text, ::wcsnlen(text, length));
  if (result.empty()) return std::nullopt;
  return result;
}

}  // namespace

std::optional<std::string> fileDescription(const std::wstring& executable) {
  DWORD ignored = 0;
  const DWORD size = ::GetFileVersionInfoSizeW(executable.c_str(), &ignored);
  if (size == 0) return std::nullopt;
  std::vector<unsigned char> block(size);
  if (!::GetFileVersionInfoW(executable.c_str(), 0, size, block.data())) return std::nullopt;

  // The resource lists its languages; English (US) in Unicode is where
  // nearly every one that lists none keeps its strings.
  struct Translation {
    WORD language;
    WORD codePage;
  };
  std::vector<Translation> translations;
  void* value = nullptr;
  UINT length = 0;
  if (::VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", &value, &length) &&
      value != nullptr) {
    const auto* listed = static_cast<const Translation*>(value);
    // A pair takes 4 bytes, so a length of 8 gives two translations; an incomplete pair at the end
    // is dropped.
    translations.assign(listed, listed + length / sizeof(Translation));
  }
  translations.push_back({0x0409, 0x04B0});
  // The languages the file lists come before the fallback, and the first description that is not
  // empty wins.
  for (const Translation& translation : translations) {
    wchar_t key[64];
    // For 0x0409 and 0x04B0 the key is `\StringFileInfo\040904b0\FileDescription`. Four digits for
    // each part make it 40 characters, so it fits in 64 with its terminator.
    std::swprintf(key, 64, L"\\StringFileInfo\\%04x%04x\\FileDescription", translation.language,
                  translation.codePage);
    if (const auto description = versionString(block, key)) return utf8FromWide(*description);
  }
  return std::nullopt;
}

std::optional<RunningApplication> Win32ProcessFacts::runningApplication(std::int32_t pid) {
  const UniqueHandle process = openForQuery(pid);
  if (!process) return std::nullopt;
  RunningApplication application;
  // Without a path there is no file to describe, so both fields stay empty, but the package family
  // is still asked for.
  if (const auto path = imagePath(process.get())) {
    application.executablePath = utf8FromWide(*path);
    application.localizedName = fileDescription(*path);
  }
  application.bundleIdentifier = packageFamily(process.get());
  return application;
}

std::optional<std::string> Win32ProcessFacts::pathOf(std::int32_t pid) {
  const UniqueHandle process = openForQuery(pid);
  if (!process) return std::nullopt;
  const auto path = imagePath(process.get());
  if (!path) return std::nullopt;
  return utf8FromWide(*path);
}

std::vector<ProcessImage> Win32ProcessFacts::runningProcesses() {
  std::vector<ProcessImage> processes;
  const UniqueHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return processes;
  PROCESSENTRY32W entry{};
  // Process32FirstW fails unless the size is set beforehand.
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more;
       more = ::Process32NextW(snapshot.get(), &entry)) {
    const auto pid = static_cast<std::int32_t>(entry.th32ProcessID);
    const UniqueHandle process = openForQuery(pid);
    // The process may have ended since the snapshot, or may refuse to be opened; the list goes on
    // without it.
    if (!process) continue;
    ProcessImage image{pid, std::nullopt, packageFamily(process.get())};
    if (const auto path = imagePath(process.get())) image.imagePath = utf8FromWide(*path);
    processes.push_back(std::move(image));
  }
  return processes;
}

bool Win32ProcessFacts::samePath(std::string_view left, std::string_view right) {
  // NTFS compares names without case, by the ordinal upper case of each
  // character.
  const std::wstring wideLeft = wideFromUtf8(left);
  const std::wstring wideRight = wideFromUtf8(right);
  // Only the text is compared: `C:\A` equals `c:\a`, but `C:/A` differs from both. A failed call
  // returns 0, which is not CSTR_EQUAL, and so counts as different.
  return ::CompareStringOrdinal(wideLeft.c_str(), static_cast<int>(wideLeft.size()),
                                wideRight.c_str(), static_cast<int>(wideRight.size()),
                                TRUE) == CSTR_EQUAL;
}

}  // namespace micwho::platform::windows
