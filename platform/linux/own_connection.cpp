#include "platform/linux/own_connection.h"

#include <sys/socket.h>
#include <sys/stat.h>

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

std::optional<OwnConnection> unixConnectionAmong(const std::vector<int>& descriptors) {
  for (const int fd : descriptors) {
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
