#include "platform/linux/own_connection.h"

#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cstring>

namespace micwho::platform {
namespace {

bool isUnixStream(int fd) {
  int domain = 0;
  int type = 0;
  socklen_t length = sizeof domain;
  if (::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &length) != 0 || domain != AF_UNIX) {
    return false;
  }
  length = sizeof type;
  return ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) == 0 && type == SOCK_STREAM;
}

}  // namespace

std::vector<int> openDescriptors() {
  std::vector<int> descriptors;
  DIR* directory = ::opendir("/proc/self/fd");
  if (directory == nullptr) return descriptors;
  const int own = ::dirfd(directory);
  while (const dirent* entry = ::readdir(directory)) {
    int fd = -1;
    const char* end = entry->d_name + std::strlen(entry->d_name);
    if (std::from_chars(entry->d_name, end, fd).ptr == end && fd != own) {
      descriptors.push_back(fd);
    }
  }
  ::closedir(directory);
  std::sort(descriptors.begin(), descriptors.end());
  return descriptors;
}

std::optional<OwnConnection> newUnixConnection(const std::vector<int>& before) {
  for (const int fd : openDescriptors()) {
    if (std::binary_search(before.begin(), before.end(), fd)) continue;
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISSOCK(status.st_mode) || !isUnixStream(fd)) continue;
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) continue;
    return OwnConnection{static_cast<std::uint32_t>(status.st_ino), peer.pid};
  }
  return std::nullopt;
}

}  // namespace micwho::platform
