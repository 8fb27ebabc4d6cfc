#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <optional>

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

}  // namespace micwho::platform
