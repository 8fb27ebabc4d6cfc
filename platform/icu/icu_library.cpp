/*
 * Finds a usable ICU among the system's libraries at run time and fills a table of its functions.
 * The folders are searched in order, and within each the versions from newest to oldest; the first
 * library that opens and has every function wins, so an older one in an earlier folder beats a
 * newer one in a later folder. The result, found or not, is kept for the life of the process.
 */
#include "platform/icu/icu_library.h"

#include <dirent.h>
#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/number_text.h"

namespace micwho::platform::icu {
namespace {

constexpr std::string_view kPrefix = "libicui18n.so.";

// Where the system keeps its libraries: the folders of LD_LIBRARY_PATH, then
// those that the C library and libpulse were loaded from (/usr/lib64 on
// Fedora, /usr/lib/x86_64-linux-gnu on Debian, /usr/lib on Arch). Listing
// them costs one read each, where asking the loader for every version that
// ICU ever had would cost a failed search each.
int addFolderOf(dl_phdr_info* info, size_t, void* data) {
  const std::string_view name = info->dlpi_name != nullptr ? info->dlpi_name : "";
  const std::size_t slash = name.find_last_of('/');
  if (slash == std::string_view::npos) return 0;
  const std::string_view file = name.substr(slash + 1);
  if (file.starts_with("libc.so.") || file.starts_with("libpulse.so.")) {
    static_cast<std::vector<std::string>*>(data)->emplace_back(name.substr(0, slash));
  }
  // Zero keeps dl_iterate_phdr going; any other value would end the walk before the remaining
  // libraries were seen.
  return 0;
}

std::vector<std::string> libraryFolders() {
  std::vector<std::string> folders;
  if (const char* path = std::getenv("LD_LIBRARY_PATH"); path != nullptr) {
    std::string_view rest = path;
    while (!rest.empty()) {
      const std::size_t colon = rest.find(':');
      // For "/a::/b" this adds "/a", skips the empty entry between the colons, then adds "/b" and
      // stops.
      if (colon != 0) folders.emplace_back(rest.substr(0, colon));
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  dl_iterate_phdr(addFolderOf, &folders);
  // Duplicates are dropped by a linear search rather than by sorting, since the order decides
  // which folder is tried first.
  std::vector<std::string> unique;
  for (const std::string& folder : folders) {
    if (std::find(unique.begin(), unique.end(), folder) == unique.end()) unique.push_back(folder);
  }
  return unique;
}

std::vector<std::string> fileNamesIn(const std::string& folder) {
  std::vector<std::string> names;
  DIR* directory = opendir(folder.c_str());
  // A folder that cannot be opened counts as empty, so load goes on to the next.
  if (directory == nullptr) return names;
  while (const dirent* entry = readdir(directory)) {
    if (std::string_view(entry->d_name).starts_with(kPrefix)) names.emplace_back(entry->d_name);
  }
  closedir(directory);
  return names;
}

// ICU renames each function after its major version (ucol_open_72), unless
// it was built with the renaming turned off.
template <typename Function>
bool bind(void* handle, const char* name, const std::string& suffix, Function*& out) {
  std::string renamed(name);
  renamed += suffix;
  void* symbol = dlsym(handle, renamed.c_str());
  if (symbol == nullptr) symbol = dlsym(handle, name);
  out = reinterpret_cast<Function*>(symbol);
  return symbol != nullptr;
}

// The normalization functions live in libicuuc, yet this handle finds them, because dlsym also
// searches the libraries that the opened one depends on. The first missing function ends the
// chain, so on false the table is incomplete and must be discarded.
bool bindAll(void* handle, int version, IcuLibrary& icu) {
  std::string suffix = "_";
  suffix += std::to_string(version);
  return bind(handle, "ucol_open", suffix, icu.ucol_open) &&
         bind(handle, "ucol_close", suffix, icu.ucol_close) &&
         bind(handle, "ucol_setStrength", suffix, icu.ucol_setStrength) &&
         bind(handle, "ucol_setAttribute", suffix, icu.ucol_setAttribute) &&
         bind(handle, "ucol_strcollUTF8", suffix, icu.ucol_strcollUTF8) &&
         bind(handle, "unorm2_getNFCInstance", suffix, icu.unorm2_getNFCInstance) &&
         bind(handle, "unorm2_normalize", suffix, icu.unorm2_normalize) &&
         bind(handle, "unorm2_isNormalized", suffix, icu.unorm2_isNormalized) &&
         bind(handle, "u_strFromUTF8", suffix, icu.u_strFromUTF8);
}

std::optional<IcuLibrary> load() {
  for (const std::string& folder : libraryFolders()) {
    for (int version : icuVersionsAmong(fileNamesIn(folder))) {
      std::string path = folder;
      path += '/';
      path += kPrefix;
      path += std::to_string(version);
      void* handle = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
      if (handle == nullptr) continue;
      IcuLibrary icu{};
      // The handle stays open on success, since closing it could unmap the code these pointers
      // lead to.
      if (bindAll(handle, version, icu)) return icu;
      dlclose(handle);
    }
  }
  return std::nullopt;
}

}  // namespace

std::vector<int> icuVersionsAmong(const std::vector<std::string>& fileNames) {
  std::vector<int> versions;
  for (const std::string& name : fileNames) {
    if (!std::string_view(name).starts_with(kPrefix)) continue;
    const std::string_view version = std::string_view(name).substr(kPrefix.size());
    // The major version alone: libicui18n.so.72.1 is the same library.
    if (const std::optional<int> major = numberIn<int>(version)) versions.push_back(*major);
  }
  // Sorting through reverse iterators puts the largest first and equal ones side by side, as
  // unique needs: 70, 72, 72 becomes 72, 72, 70 and then 72, 70.
  std::sort(versions.rbegin(), versions.rend());
  versions.erase(std::unique(versions.begin(), versions.end()), versions.end());
  return versions;
}

const IcuLibrary* IcuLibrary::system() {
  // Initialized once even when threads race here; a failed search is remembered too, so it is not
  // repeated.
  static const std::optional<IcuLibrary> loaded = load();
  return loaded ? &*loaded : nullptr;
}

}  // namespace micwho::platform::icu
