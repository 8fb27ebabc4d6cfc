/*
 * Finds what an epoll instance of this process watches by reading its fdinfo text from /proc and
 * taking the number from each line that starts with "tfd:".
 */
#include "platform/linux/epoll_watched.h"

#include <algorithm>
#include <optional>
#include <string>

#include "platform/linux/proc_paths.h"
#include "platform/linux/small_file.h"
#include "platform/number_text.h"

namespace micwho::platform {
namespace {

// A loop watches a handful of descriptors, one line each.
constexpr std::size_t kLongestFDInfo = 64 * 1024;

}  // namespace

std::vector<int> watchedDescriptorsIn(std::string_view fdinfo) {
  constexpr std::string_view kTarget = "tfd:";
  std::vector<int> descriptors;
  for (std::size_t at = 0; at < fdinfo.size();) {
    // With no newline left, find gives npos and min turns it into the text's end, so an
    // unterminated last line still counts.
    const std::size_t end = std::min(fdinfo.find('\n', at), fdinfo.size());
    std::string_view line = fdinfo.substr(at, end - at);
    at = end + 1;
    if (!line.starts_with(kTarget)) continue;
    line.remove_prefix(kTarget.size());
    // The number may be padded: in "tfd:    7 events: 19" this leaves the text starting at the 7.
    line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
    if (const std::optional<int> fd = numberIn<int>(takeDigits(line))) descriptors.push_back(*fd);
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
