#include "platform/linux/epoll_watched.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>

#include "platform/linux/proc_paths.h"
#include "platform/linux/small_file.h"

namespace micwho::platform {
namespace {

// A loop watches a handful of descriptors, one line each.
constexpr std::size_t kLongestFDInfo = 64 * 1024;

}  // namespace

std::vector<int> watchedDescriptorsIn(std::string_view fdinfo) {
  constexpr std::string_view kTarget = "tfd:";
  std::vector<int> descriptors;
  for (std::size_t at = 0; at < fdinfo.size();) {
    const std::size_t end = std::min(fdinfo.find('\n', at), fdinfo.size());
    std::string_view line = fdinfo.substr(at, end - at);
    at = end + 1;
    if (!line.starts_with(kTarget)) continue;
    line.remove_prefix(kTarget.size());
    line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
    int fd = -1;
    const auto result = std::from_chars(line.data(), line.data() + line.size(), fd);
    if (result.ec == std::errc() && fd >= 0) descriptors.push_back(fd);
  }
  return descriptors;
}

std::vector<int> descriptorsWatchedBy(int epollFD) {
  if (epollFD < 0) return {};
  const std::optional<std::string> text =
      readProcessText(ownProcPath("fdinfo/" + std::to_string(epollFD)), kLongestFDInfo);
  return text ? watchedDescriptorsIn(*text) : std::vector<int>{};
}

}  // namespace micwho::platform
