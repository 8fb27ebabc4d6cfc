#pragma once

#include <cstdint>

namespace micwho::platform {

// A socket among a process's descriptors: the descriptor's number there, and
// the socket's inode.
struct SocketDescriptor {
  int fd = -1;
  std::uint32_t inode = 0;
};

}  // namespace micwho::platform
