/*
 * Finds the first unix or internet stream socket among a list of descriptors and describes it by
 * inode, with what the kernel tells of the other end: peer credentials over a unix socket, a
 * lookup by address pair over TCP.
 */
#include "platform/linux/own_connection.h"

#include <sys/socket.h>
#include <sys/stat.h>

#include "platform/linux/socket_option.h"
#include "platform/linux/tcp_peer.h"

namespace micwho::platform {
namespace {

std::optional<OwnConnection> unixConnection(int fd, std::uint32_t inode) {
  ucred peer{};
  socklen_t length = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) return std::nullopt;
  return OwnConnection{inode, false, peer.pid, 0, std::nullopt};
}

// The server's end is the socket whose source is micwho's destination.
std::optional<OwnConnection> tcpConnection(int fd, std::uint32_t inode) {
  const std::optional<TCPAddresses> addresses = addressesOf(fd);
  if (!addresses) return std::nullopt;
  const std::optional<LocalTCPEnd> end = localTCPPeer(addresses->local, addresses->remote);
  // Without the server's end the connection is still reported, with serverEnd 0 and no uid; only
  // unreadable addresses make it absent.
  if (!end) return OwnConnection{inode, true, 0, 0, std::nullopt};
  return OwnConnection{inode, true, 0, end->inode, end->uid};
}

}  // namespace

std::optional<OwnConnection> connectionAmong(const std::vector<int>& descriptors) {
  for (const int fd : descriptors) {
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISSOCK(status.st_mode) ||
        socketOption(fd, SO_TYPE) != SOCK_STREAM) {
      continue;
    }
    const auto inode = static_cast<std::uint32_t>(status.st_ino);
    const int domain = socketOption(fd, SO_DOMAIN);
    // The first match decides: if its helper returns nothing, later descriptors are not tried. A
    // stream socket of another domain is passed over.
    if (domain == AF_UNIX) return unixConnection(fd, inode);
    if (domain == AF_INET || domain == AF_INET6) return tcpConnection(fd, inode);
  }
  return std::nullopt;
}

}  // namespace micwho::platform
