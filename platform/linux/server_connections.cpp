#include "platform/linux/server_connections.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "platform/linux/proc_processes.h"
#include "platform/linux/tcp_peer.h"
#include "platform/linux/unix_socket_table.h"
#include "platform/posix/file_descriptor.h"

#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77
#endif

namespace micwho::platform {
namespace {

int socketOption(int fd, int option) {
  int value = 0;
  socklen_t length = sizeof value;
  if (::getsockopt(fd, SOL_SOCKET, option, &value, &length) != 0) return -1;
  return value;
}

// Whether the process that connected has exited, by a pidfd of the peer
// where the kernel gives one (no pid reuse can fool it), else by its pid.
bool connectorGone(int fd, std::int32_t pid) {
  int peer = -1;
  socklen_t length = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERPIDFD, &peer, &length) == 0) {
    const FileDescriptor pidfd(peer);
    pollfd exited{pidfd.get(), POLLIN, 0};
    return ::poll(&exited, 1, 0) > 0;
  }
  if (errno == ESRCH) return true;
  return pid <= 0 || (::kill(pid, 0) != 0 && errno == ESRCH);
}

// An accepted unix socket carries its listener's name; one the server made
// itself by connecting (to PipeWire's daemon, to D-Bus) has none.
std::optional<ServerConnection> unixConnection(int fd) {
  sockaddr_un own{};
  socklen_t length = sizeof own;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &length) != 0 ||
      length <= offsetof(sockaddr_un, sun_path)) {
    return std::nullopt;
  }
  ucred peer{};
  socklen_t credLength = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &credLength) != 0) return std::nullopt;
  ServerConnection connection;
  if (peer.pid > 0) connection.connector = peer.pid;
  connection.connectorGone = connectorGone(fd, peer.pid);
  connection.clientUID = peer.uid;
  return connection;
}

std::optional<ServerConnection> tcpConnection(int fd) {
  sockaddr_storage local{};
  sockaddr_storage remote{};
  socklen_t localLength = sizeof local;
  socklen_t remoteLength = sizeof remote;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 ||
      ::getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &remoteLength) != 0) {
    return std::nullopt;
  }
  ServerConnection connection;
  connection.overTCP = true;
  if (const std::optional<LocalTCPEnd> end = localTCPPeer(local, remote)) {
    connection.clientEnd = end->inode;
    connection.clientUID = end->uid;
  }
  return connection;
}

}  // namespace

std::optional<std::vector<ServerConnection>> readServerConnections(std::int32_t server,
                                                                   std::uint32_t skippedServerEnd) {
  const std::optional<std::vector<SocketDescriptor>> descriptors = readSocketDescriptors(server);
  if (!descriptors) return std::nullopt;
  const FileDescriptor pidfd(static_cast<int>(::syscall(SYS_pidfd_open, server, 0)));
  if (!pidfd) return std::nullopt;

  std::vector<ServerConnection> connections;
  std::vector<std::uint32_t> unixEnds;
  for (const SocketDescriptor& descriptor : *descriptors) {
    if (descriptor.inode == skippedServerEnd) continue;
    const FileDescriptor copy(
        static_cast<int>(::syscall(SYS_pidfd_getfd, pidfd.get(), descriptor.fd, 0)));
    if (!copy) {
      // Refused: micwho may not look into this server at all. Otherwise the
      // descriptor was closed since the table was read.
      if (errno == EPERM || errno == EACCES) return std::nullopt;
      continue;
    }
    struct stat status {};
    // The number may have been given to another file meanwhile.
    if (::fstat(copy.get(), &status) != 0 || status.st_ino != descriptor.inode ||
        socketOption(copy.get(), SO_TYPE) != SOCK_STREAM ||
        socketOption(copy.get(), SO_ACCEPTCONN) != 0) {
      continue;
    }
    const int domain = socketOption(copy.get(), SO_DOMAIN);
    std::optional<ServerConnection> connection;
    if (domain == AF_UNIX) {
      connection = unixConnection(copy.get());
    } else if (domain == AF_INET || domain == AF_INET6) {
      connection = tcpConnection(copy.get());
    }
    if (!connection) continue;
    connection->serverEnd = descriptor.inode;
    if (domain == AF_UNIX) unixEnds.push_back(descriptor.inode);
    connections.push_back(*connection);
  }

  // The client's end of each unix connection, from the diagnostics.
  const std::vector<std::optional<UnixSocket>> ends = unixSocketsByInode(unixEnds);
  std::size_t next = 0;
  for (ServerConnection& connection : connections) {
    if (next < unixEnds.size() && connection.serverEnd == unixEnds[next]) {
      if (ends[next]) connection.clientEnd = ends[next]->peer;
      ++next;
    }
  }
  return connections;
}

}  // namespace micwho::platform
