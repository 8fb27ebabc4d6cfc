/*
 * Tells which Flatpak application a process runs as, by matching what its sandbox shows against
 * the record kept on the host. The process's own /.flatpak-info gives an application id and an
 * instance number, the number leads to bwrapinfo.json, and the child pid there must share the
 * process's pid namespace. The whole check runs under finishedWithin, because reading through
 * another process's root may block. A step that fails gives no id.
 */
#include "platform/linux/flatpak_info.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <string>

#include "platform/linux/finished_within.h"
#include "platform/linux/proc_paths.h"
#include "platform/linux/small_file.h"
#include "platform/number_text.h"

namespace micwho::platform {
namespace {

constexpr std::size_t kLongestApplicationID = 255;
// What a sandbox's file system may take to show its /.flatpak-info before
// micwho goes on without it.
constexpr std::chrono::milliseconds kLongestSandboxLook{100};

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
  // A missing '-' is npos, which is never below lastDot. So org.example.My-App passes here, while
  // org.my-site.App is refused.
  if (lastDot == std::string_view::npos || id.find('-') < lastDot) return false;
  int elements = 0;
  std::size_t start = 0;
  // The bound includes id.size() so that a trailing dot counts: "org.a." reaches start 6, finds an
  // empty element and is refused. Without that dot, start ends one past the size and the loop
  // stops.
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

// The value of `key` in `group` of a key file, trimmed.
std::optional<std::string_view> keyFileValue(std::string_view keyFile, std::string_view group,
                                             std::string_view key) {
  bool inGroup = false;
  while (!keyFile.empty()) {
    const std::size_t end = std::min(keyFile.find('\n'), keyFile.size());
    const std::string_view line = trimmed(keyFile.substr(0, end));
    // The last line may have no newline, and end + 1 would then reach past the text.
    keyFile.remove_prefix(std::min(end + 1, keyFile.size()));
    if (line.empty() || line[0] == '#') continue;
    if (line.front() == '[') {
      // The group is compared with its brackets on, so callers pass "[Application]" and not the
      // bare name. Another header ends the group.
      inGroup = line == group;
      continue;
    }
    const std::size_t equals = line.find('=');
    // The first match wins, and only the first '=' splits the line, so a value may hold more of
    // them.
    if (inGroup && equals != std::string_view::npos && trimmed(line.substr(0, equals)) == key) {
      return trimmed(line.substr(equals + 1));
    }
  }
  return std::nullopt;
}

// The instance id becomes a folder name in a path, so digits alone are let through: no slash or
// dot can lead the path elsewhere.
bool isNumber(std::string_view text) {
  return !text.empty() && text.size() <= 20 && std::all_of(text.begin(), text.end(), [](char c) {
    return std::isdigit(static_cast<unsigned char>(c));
  });
}

std::optional<std::uint64_t> pidNamespaceOf(std::int32_t pid) {
  struct stat status {};
  // stat follows the ns/pid link to the namespace itself, so processes in the same pid namespace
  // give the same inode number.
  if (::stat(procPath(pid, "ns/pid").c_str(), &status) != 0) {
    return std::nullopt;
  }
  return status.st_ino;
}

std::optional<std::string> checkedSandboxApplicationID(std::int32_t pid,
                                                       const std::string& runtimeDirectory) {
  // /proc/<pid>/root leads into the process's own root; the file itself must
  // be a regular file there, never a link that leads elsewhere.
  const std::optional<std::string> info =
      readSmallRegularFile(procPath(pid, "root/.flatpak-info"), 65536);
  if (!info) return std::nullopt;
  const std::optional<std::string> id = flatpakApplicationID(*info);
  const std::optional<std::string> instance = flatpakInstanceID(*info);
  // An empty runtimeDirectory would turn the record's path into one at the file system's root.
  if (!id || !instance || runtimeDirectory.empty()) return std::nullopt;
  const std::optional<std::string> record =
      readSmallRegularFile(runtimeDirectory + "/.flatpak/" + *instance + "/bwrapinfo.json", 65536);
  const std::optional<std::int32_t> child = record ? bubblewrapChildPID(*record) : std::nullopt;
  if (!child) return std::nullopt;
  const std::optional<std::uint64_t> sandbox = pidNamespaceOf(*child);
  // Since sandbox holds a value here, a pid whose namespace cannot be read compares unequal and is
  // refused as well.
  if (!sandbox || pidNamespaceOf(pid) != sandbox) return std::nullopt;
  return id;
}

}  // namespace

std::optional<std::string> flatpakApplicationID(std::string_view keyFile) {
  const std::optional<std::string_view> id = keyFileValue(keyFile, "[Application]", "name");
  if (!id || !isApplicationID(*id)) return std::nullopt;
  return std::string(*id);
}

std::optional<std::string> flatpakInstanceID(std::string_view keyFile) {
  const std::optional<std::string_view> id = keyFileValue(keyFile, "[Instance]", "instance-id");
  if (!id || !isNumber(*id)) return std::nullopt;
  return std::string(*id);
}

std::optional<std::int32_t> bubblewrapChildPID(std::string_view json) {
  constexpr std::string_view kKey = "\"child-pid\"";
  const std::size_t key = json.find(kKey);
  if (key == std::string_view::npos) return std::nullopt;
  // This takes the text after the key's first occurrence: from {"child-pid": 4242} it leaves ":
  // 4242}", and the steps below skip the colon and blanks to reach 4242.
  std::string_view rest = json.substr(key + kKey.size());
  const std::size_t colon = rest.find_first_not_of(" \t\r\n");
  if (colon == std::string_view::npos || rest[colon] != ':') return std::nullopt;
  rest.remove_prefix(colon + 1);
  rest.remove_prefix(std::min(rest.find_first_not_of(" \t\r\n"), rest.size()));
  const std::optional<std::int32_t> pid = numberIn<std::int32_t>(takeDigits(rest));
  if (!pid || *pid <= 0) return std::nullopt;
  return pid;
}

std::optional<std::string> sandboxApplicationID(std::int32_t pid,
                                                const std::string& runtimeDirectory) {
  // The result is on the heap and shared with the thread, which may still write it after this call
  // has given up. The pid and directory are captured by copy for the same reason.
  auto id = std::make_shared<std::optional<std::string>>();
  const bool answered = finishedWithin(kLongestSandboxLook, [id, pid, runtimeDirectory] {
    *id = checkedSandboxApplicationID(pid, runtimeDirectory);
  });
  // *id is read only once the work has ended; after a timeout the other thread could be writing it
  // at this moment.
  return answered ? *id : std::nullopt;
}

}  // namespace micwho::platform
