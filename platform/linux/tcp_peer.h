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

// A connected socket's two addresses, as its own end names them: `local`
// its own, `remote` its peer's; absent where either cannot be read.
struct TCPAddresses {
  sockaddr_storage local{};
  sockaddr_storage remote{};
};
std::optional<TCPAddresses> addressesOf(int fd);

// Looked up by the connection's two addresses, as the server's end names
// them: `local` is the server's address, `remote` the client's.
std::optional<LocalTCPEnd> localTCPPeer(const sockaddr_storage& local,
                                        const sockaddr_storage& remote);

// A TCP connection as its server's end sees it.
struct AcceptedTCPConnection {
  std::uint16_t port = 0;             // the server's
  std::optional<LocalTCPEnd> client;  // absent where not on this machine
};

// For each of these sockets that is a TCP connection (listeners and other
// sockets are left out), its port and the socket at its other end. Read from
// one listing of the machine's TCP sockets per address family, with no copy
// of any socket: what micwho has where the kernel will not let it copy a
// server's sockets.
std::map<std::uint32_t, AcceptedTCPConnection> tcpPeersByInode(
    const std::vector<std::uint32_t>& inodes);

// The same for every TCP connection accepted on one of these ports, by the
// inode of its server's end, where that end belongs to uid.
std::map<std::uint32_t, AcceptedTCPConnection> tcpPeersOnPorts(
    const std::vector<std::uint16_t>& ports, std::uint32_t uid);

}  // namespace micwho::platform
