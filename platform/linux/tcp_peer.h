#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace micwho::platform {

// The socket at the client's end of a TCP connection, when it is on this
// machine (in this network namespace).
struct LocalTCPEnd {
  std::uint32_t inode = 0;
  std::uint32_t uid = 0;  // its owner
};

// Looked up by the connection's two addresses, as the server's end names
// them: `local` is the server's address, `remote` the client's.
std::optional<LocalTCPEnd> localTCPPeer(const sockaddr_storage& local,
                                        const sockaddr_storage& remote);

// For each of these sockets that is a TCP connection (listeners and other
// sockets are left out), the socket at its other end, absent where that is
// not on this machine. Read from one listing of
// the machine's TCP sockets per address family, with no copy of any socket:
// what micwho has where the kernel will not let it copy a server's sockets.
std::map<std::uint32_t, std::optional<LocalTCPEnd>> tcpPeersByInode(
    const std::vector<std::uint32_t>& inodes);

// The same for every TCP connection accepted on one of these ports, by the
// inode of its server's end, where that end belongs to uid.
std::map<std::uint32_t, std::optional<LocalTCPEnd>> tcpPeersOnPorts(
    const std::vector<std::uint16_t>& ports, std::uint32_t uid);

}  // namespace micwho::platform
