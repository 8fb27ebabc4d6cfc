#pragma once

#include <sys/socket.h>

namespace micwho::platform {

// An integer option of a socket (SO_TYPE, SO_DOMAIN, SO_ACCEPTCONN); -1
// where the kernel does not tell it.
inline int socketOption(int fd, int option) {
  int value = 0;
  socklen_t length = sizeof value;
  if (::getsockopt(fd, SOL_SOCKET, option, &value, &length) != 0) return -1;
  return value;
}

}  // namespace micwho::platform
