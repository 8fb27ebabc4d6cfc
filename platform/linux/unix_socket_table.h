#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/socket_diagnostics.h"

namespace micwho::platform {

// One unix stream socket as the kernel's socket diagnostics list it.
struct UnixSocket {
  std::uint32_t inode = 0;
  std::uint32_t peer = 0;  // the socket at the other end; 0 for none
  // The file it was bound to; an accepted socket carries its listener's, which
  // tells the connections of one listener apart from any other's of the same
  // path in another mount namespace.
  std::optional<std::uint64_t> boundFile;  // device and inode, 32 bits each
  std::string name;                        // its path, or "" for none
  int type = 0;                            // SOCK_STREAM, SOCK_DGRAM or SOCK_SEQPACKET
  bool listening = false;
  // Who made it, as the kernel recorded it; absent from kernels before 5.3.
  std::optional<std::uint32_t> uid = std::nullopt;
};

// The socket that one message of the kernel's answer describes; absent for a
// message that describes none. Reads nothing past the message's bytes.
std::optional<UnixSocket> unixSocketIn(const NetlinkMessage& message);

// Every connected unix stream socket of this network namespace, with its peer
// and name: what `ss -x` shows. Needs no privilege. Absent when the kernel
// will not answer.
std::optional<std::vector<UnixSocket>> connectedUnixSockets();

// The sockets with these inodes, asked for one by one, many to an exchange:
// the cost follows the number asked for, not the machine's sockets. In the
// order asked; absent for one the kernel does not know (closed since), and
// all absent when the kernel will not answer.
std::vector<std::optional<UnixSocket>> unixSocketsByInode(const std::vector<std::uint32_t>& inodes);

}  // namespace micwho::platform
