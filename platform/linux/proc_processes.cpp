#include "platform/linux/proc_processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <memory>
#include <string_view>

#include "platform/linux/small_file.h"

namespace micwho::platform {
namespace {

struct DirectoryCloser {
  void operator()(DIR* directory) const { ::closedir(directory); }
};
using Directory = std::unique_ptr<DIR, DirectoryCloser>;

Directory openDirectory(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  DIR* directory = ::fdopendir(fd);
  if (directory == nullptr) ::close(fd);
  return Directory(directory);
}

template <typename Number>
std::optional<Number> parseNumber(std::string_view text) {
  Number value{};
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string procPath(std::int32_t pid, const char* entry) {
  return "/proc/" + std::to_string(pid) + "/" + entry;
}

// "socket:[12345]" is how /proc names the target of a socket's descriptor.
std::optional<std::uint32_t> socketInode(std::string_view link) {
  constexpr std::string_view kPrefix = "socket:[";
  if (link.substr(0, kPrefix.size()) != kPrefix || link.empty() || link.back() != ']') {
    return std::nullopt;
  }
  return parseNumber<std::uint32_t>(link.substr(kPrefix.size(), link.size() - kPrefix.size() - 1));
}

std::vector<std::int32_t> namespacePIDsIn(std::string_view status) {
  std::vector<std::int32_t> pids;
  const std::size_t start = status.find("\nNSpid:");
  if (start == std::string_view::npos) return pids;
  std::string_view line = status.substr(start + 7);
  line = line.substr(0, line.find('\n'));
  while (!line.empty()) {
    const std::size_t begin = line.find_first_not_of(" \t");
    if (begin == std::string_view::npos) break;
    line.remove_prefix(begin);
    const std::size_t end = std::min(line.find_first_of(" \t"), line.size());
    if (const auto pid = parseNumber<std::int32_t>(line.substr(0, end))) pids.push_back(*pid);
    line.remove_prefix(end);
  }
  return pids;
}

// The 22nd field of /proc/<pid>/stat; the name in parentheses before it may
// hold spaces and parentheses itself, so fields are counted from the last ')'.
std::uint64_t startTimeIn(std::string_view stat) {
  const std::size_t close = stat.rfind(')');
  if (close == std::string_view::npos) return 0;
  std::string_view rest = stat.substr(close + 1);
  for (int field = 3; field <= 22; ++field) {
    const std::size_t begin = rest.find_first_not_of(' ');
    if (begin == std::string_view::npos) return 0;
    rest.remove_prefix(begin);
    const std::size_t end = std::min(rest.find(' '), rest.size());
    if (field == 22) return parseNumber<std::uint64_t>(rest.substr(0, end)).value_or(0);
    rest.remove_prefix(end);
  }
  return 0;
}

}  // namespace

std::optional<std::vector<std::uint32_t>> readHeldSockets(std::int32_t pid) {
  const Directory directory = openDirectory(procPath(pid, "fd"));
  if (!directory) return std::nullopt;
  std::vector<std::uint32_t> sockets;
  char link[64];
  while (const dirent* entry = ::readdir(directory.get())) {
    if (entry->d_name[0] == '.') continue;
    const ssize_t length = ::readlinkat(::dirfd(directory.get()), entry->d_name, link, sizeof link);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof link) continue;
    if (const auto inode = socketInode(std::string_view(link, static_cast<std::size_t>(length)))) {
      sockets.push_back(*inode);
    }
  }
  return sockets;
}

std::optional<ProcessIdentity> readProcessIdentity(std::int32_t pid) {
  const std::optional<std::string> status = readSmallRegularFile(procPath(pid, "status"), 8192);
  const std::optional<std::string> stat = readSmallRegularFile(procPath(pid, "stat"), 2048);
  if (!status || !stat) return std::nullopt;
  ProcessIdentity identity;
  identity.namespacePIDs = namespacePIDsIn(*status);
  identity.exited = status->find("\nState:\tZ") != std::string::npos ||
                    status->find("\nState:\tX") != std::string::npos;
  identity.startTime = startTimeIn(*stat);
  char path[4096];
  const ssize_t length = ::readlink(procPath(pid, "exe").c_str(), path, sizeof path);
  if (length > 0 && static_cast<std::size_t>(length) < sizeof path) {
    const std::string_view target(path, static_cast<std::size_t>(length));
    identity.executableName = std::string(target.substr(target.rfind('/') + 1));
  } else if (length < 0 && errno == ENOENT) {
    // A process that has let go of its memory on its way out has no
    // executable any more (nor has a kernel thread, which holds no
    // connection); one of another user's answers EACCES instead.
    identity.exited = true;
  }
  return identity;
}

std::vector<std::int32_t> listProcessIDs() {
  std::vector<std::int32_t> pids;
  const Directory directory = openDirectory("/proc");
  if (!directory) return pids;
  while (const dirent* entry = ::readdir(directory.get())) {
    if (const auto pid = parseNumber<std::int32_t>(entry->d_name); pid && *pid > 0) {
      pids.push_back(*pid);
    }
  }
  std::sort(pids.begin(), pids.end());
  return pids;
}

}  // namespace micwho::platform
