#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/socket_descriptor.h"
#include "platform/linux/tcp_peer.h"
#include "platform/linux/unix_socket_table.h"
#include "platform/posix/file_descriptor.h"

namespace micwho::platform {

// One connection that a client made to the sound server, as the kernel
// recorded it on the server's end.
struct ServerConnection {
  std::uint32_t serverEnd = 0;  // the inode of the server's end
  // The inode of the client's end; 0 when it is not on this machine (TCP), or
  // when it has been closed (unix).
  std::uint32_t clientEnd = 0;
  bool overTCP = false;
  // The listener that accepted it: the path a unix listener was bound to,
  // which the accepted socket carries ("" where not known), or the server's
  // TCP port (0 where not known).
  std::string listenerPath;
  std::uint16_t listenerPort = 0;
  // The process that called connect() (unix sockets): the kernel's record,
  // which the client cannot set. It may have exited since.
  std::optional<std::int32_t> connector;
  bool connectorGone = false;
  std::optional<std::uint32_t> clientUID;  // who owns the client's end, where known
};

// A TCP connection found in the diagnostics' listing, not in a copy.
ServerConnection acceptedOverTCP(std::uint32_t serverEnd, const AcceptedTCPConnection& accepted);

// What earlier scans learnt of a server's sockets: what a socket is and who
// made it never change while it lives, so each is copied and asked once;
// whether its maker still runs is asked anew, through a pidfd kept for it.
class ServerConnectionCache {
 public:
  struct Known {
    std::optional<ServerConnection> connection;  // absent: no client's connection
    FileDescriptor maker;                        // a pidfd of the connecting process
  };

  // What is known of the server's sockets, forgotten when the server changes.
  std::map<std::uint32_t, Known>& of(std::int32_t server);

 private:
  std::int32_t server_ = 0;
  std::map<std::uint32_t, Known> known_;  // by the inode of the server's end
};

// Every connection that clients made to the server process: the accepted
// unix and TCP sockets among its descriptors, on each of its listeners,
// except the one whose server end is `skippedServerEnd` (micwho's own). The
// sockets not yet in the cache are described by the socket diagnostics in one
// exchange (or from the scan's listing of them all: `sockets`); a client's
// connection among them, and any socket they do not
// describe, is copied (pidfd_getfd), asked and closed at once; the server
// never notices. Where the kernel refuses the copies, the diagnostics alone
// give each connection's ends and user, and nobody as its connector.
std::vector<ServerConnection> readServerConnections(
    std::int32_t server, const std::vector<SocketDescriptor>& descriptors,
    std::uint32_t skippedServerEnd, ServerConnectionCache& cache, UnixSocketTable& sockets);

}  // namespace micwho::platform
