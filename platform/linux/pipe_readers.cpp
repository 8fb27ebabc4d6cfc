#include "platform/linux/pipe_readers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>

#include "platform/linux/proc_paths.h"
#include "platform/linux/small_file.h"
#include "platform/number_text.h"

namespace micwho::platform {
namespace {

// The fields come first in fdinfo; what follows depends on the file's kind.
constexpr std::size_t kLongestFDInfo = 4096;

template <typename Number>
std::optional<Number> fieldIn(std::string_view text, std::string_view key, int base) {
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != ':') continue;
    line.remove_prefix(key.size() + 1);
    line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
    return numberIn<Number>(line, base);
  }
  return std::nullopt;
}

bool readsPipe(std::int32_t pid, const struct stat& pipe) {
  const ProcDirectory table(procPath(pid, "fd"));
  if (!table) return false;
  bool reads = false;
  char link[4096];
  table.forEachName([&](const char* fd) {
    // Sockets, anonymous pipes and the like are no named pipe; only a path
    // is worth the look into fdinfo.
    const ssize_t length = ::readlinkat(table.fd(), fd, link, sizeof link);
    if (length <= 0 || link[0] != '/') return true;
    const std::optional<std::string> text =
        readSmallRegularFile(procPath(pid, std::string("fdinfo/") + fd), kLongestFDInfo);
    const std::optional<DescriptorInfo> info = text ? descriptorInfoIn(*text) : std::nullopt;
    if (!info || info->inode != pipe.st_ino || (info->flags & O_ACCMODE) == O_WRONLY) return true;
    // The inode alone may be another file system's; the device settles it.
    // Only a pipe with that inode is looked at, so no other file system is
    // asked anything.
    struct stat held {};
    reads = ::fstatat(table.fd(), fd, &held, 0) == 0 && held.st_dev == pipe.st_dev &&
            held.st_ino == pipe.st_ino;
    return !reads;
  });
  return reads;
}

}  // namespace

std::optional<DescriptorInfo> descriptorInfoIn(const std::string& fdinfo) {
  const std::optional<int> flags = fieldIn<int>(fdinfo, "flags", 8);
  const std::optional<std::uint64_t> inode = fieldIn<std::uint64_t>(fdinfo, "ino", 10);
  if (!flags || !inode) return std::nullopt;
  return DescriptorInfo{*flags, *inode};
}

std::optional<std::vector<std::int32_t>> readPipeReaders(
    const std::string& path, const std::vector<std::int32_t>& processes) {
  struct stat pipe {};
  if (::lstat(path.c_str(), &pipe) != 0 || !S_ISFIFO(pipe.st_mode)) return std::nullopt;
  std::vector<std::int32_t> readers;
  for (const std::int32_t pid : processes) {
    if (readsPipe(pid, pipe)) readers.push_back(pid);
  }
  return readers;
}

}  // namespace micwho::platform
