#include "platform/linux/server_connections.h"

#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "platform/linux/socket_option.h"
#include "platform/linux/tcp_peer.h"
#include "platform/linux/unix_socket_table.h"
#include "platform/posix/file_descriptor.h"

#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77
#endif

namespace micwho::platform {
namespace {

// A pidfd of the process that connected, where the kernel gives one: no pid
// reuse can fool it. Absent when that process has gone, or the kernel is
// older than SO_PEERPIDFD.
FileDescriptor peerPidfd(int fd, bool& gone) {
  int peer = -1;
  socklen_t length = sizeof peer;
  gone = false;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERPIDFD, &peer, &length) == 0) return FileDescriptor(peer);
  gone = errno == ESRCH;
  return FileDescriptor();
}

bool makerGone(const ServerConnectionCache::Known& known) {
  if (known.maker) {
    pollfd exited{known.maker.get(), POLLIN, 0};
    return ::poll(&exited, 1, 0) > 0;
  }
  const std::optional<std::int32_t> pid = known.connection->connector;
  return !pid || (::kill(*pid, 0) != 0 && errno == ESRCH);
}

// An accepted unix socket carries its listener's name; one the server made
// itself by connecting (to PipeWire's daemon, to D-Bus) has none.
bool isAcceptedConnection(const UnixSocket& socket) {
  return socket.type == SOCK_STREAM && !socket.listening && !socket.name.empty();
}

// The name a socket was bound to, or an accepted one carries; "" for none.
std::string nameOf(int fd) {
  sockaddr_un own{};
  socklen_t length = sizeof own;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &length) != 0 ||
      length <= offsetof(sockaddr_un, sun_path)) {
    return "";
  }
  return listenerPathOf(std::string_view(own.sun_path, length - offsetof(sockaddr_un, sun_path)));
}

std::uint16_t portOf(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET)
    return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
  if (address.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
  }
  return 0;
}

// Who connected: the kernel's record, which the client cannot set.
std::optional<ServerConnection> unixConnection(int fd, FileDescriptor& maker) {
  ucred peer{};
  socklen_t credLength = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &credLength) != 0) return std::nullopt;
  ServerConnection connection;
  if (peer.pid > 0) connection.connector = peer.pid;
  bool gone = false;
  maker = peerPidfd(fd, gone);
  connection.connectorGone = gone;
  connection.clientUID = peer.uid;
  return connection;
}

std::optional<ServerConnection> tcpConnection(int fd) {
  const std::optional<TCPAddresses> addresses = addressesOf(fd);
  if (!addresses) return std::nullopt;
  ServerConnection connection;
  connection.overTCP = true;
  connection.listenerPort = portOf(addresses->local);
  if (const std::optional<LocalTCPEnd> end = localTCPPeer(addresses->local, addresses->remote)) {
    connection.clientEnd = end->inode;
    connection.clientUID = end->uid;
  }
  return connection;
}

}  // namespace

ServerConnection acceptedOverTCP(std::uint32_t serverEnd, const AcceptedTCPConnection& accepted) {
  ServerConnection connection;
  connection.serverEnd = serverEnd;
  connection.overTCP = true;
  connection.listenerPort = accepted.port;
  if (accepted.client) {
    connection.clientEnd = accepted.client->inode;
    connection.clientUID = accepted.client->uid;
  }
  return connection;
}

std::map<std::uint32_t, ServerConnectionCache::Known>& ServerConnectionCache::of(
    std::int32_t server) {
  if (server != server_) {
    known_.clear();
    server_ = server;
  }
  return known_;
}

std::vector<ServerConnection> readServerConnections(
    std::int32_t server, const std::vector<SocketDescriptor>& descriptors,
    std::uint32_t skippedServerEnd, ServerConnectionCache& cache, UnixSocketTable& sockets) {
  std::map<std::uint32_t, ServerConnectionCache::Known>& known = cache.of(server);
  std::map<std::uint32_t, ServerConnectionCache::Known> current;
  std::vector<SocketDescriptor> fresh;
  std::vector<std::uint32_t> freshInodes;
  for (const SocketDescriptor& descriptor : descriptors) {
    if (descriptor.inode == skippedServerEnd || current.count(descriptor.inode) != 0) continue;
    if (const auto found = known.find(descriptor.inode); found != known.end()) {
      current.insert(known.extract(found));
    } else if (std::find(freshInodes.begin(), freshInodes.end(), descriptor.inode) ==
               freshInodes.end()) {
      fresh.push_back(descriptor);
      freshInodes.push_back(descriptor.inode);
    }
  }

  // A copy of each new socket tells what it is and who made it: only a
  // client's connection needs the socket diagnostics, for its client's end.
  // Each exact lookup walks every unix socket on the machine, so the
  // listeners and the server's own connections (to PipeWire's daemon, to
  // D-Bus) are told apart on the copy first. Where the kernel refuses copies
  // (Yama's ptrace_scope, a server micwho may not trace), the diagnostics
  // alone tell each connection's two ends, and not who made it.
  std::vector<std::uint32_t> unixEnds;
  std::vector<std::uint32_t> uncopied;
  FileDescriptor pidfd;
  bool mayCopy = true;
  for (const SocketDescriptor& descriptor : fresh) {
    if (!mayCopy) {
      uncopied.push_back(descriptor.inode);
      continue;
    }
    if (!pidfd) pidfd = FileDescriptor(static_cast<int>(::syscall(SYS_pidfd_open, server, 0)));
    FileDescriptor copy;
    if (pidfd) {
      copy = FileDescriptor(
          static_cast<int>(::syscall(SYS_pidfd_getfd, pidfd.get(), descriptor.fd, 0)));
    }
    mayCopy = pidfd && (copy || (errno != EPERM && errno != EACCES));
    if (!mayCopy) {
      uncopied.push_back(descriptor.inode);
      continue;
    }
    // Otherwise the descriptor was closed since the table was read.
    if (!copy) continue;
    struct stat status {};
    // The number may have been given to another file meanwhile.
    if (::fstat(copy.get(), &status) != 0 || status.st_ino != descriptor.inode) continue;
    ServerConnectionCache::Known learnt;
    if (socketOption(copy.get(), SO_TYPE) == SOCK_STREAM &&
        socketOption(copy.get(), SO_ACCEPTCONN) == 0) {
      const int domain = socketOption(copy.get(), SO_DOMAIN);
      std::string name = domain == AF_UNIX ? nameOf(copy.get()) : "";
      if (!name.empty()) {
        learnt.connection = unixConnection(copy.get(), learnt.maker);
        if (learnt.connection) {
          learnt.connection->listenerPath = std::move(name);
          unixEnds.push_back(descriptor.inode);
        }
      } else if (domain == AF_INET || domain == AF_INET6) {
        learnt.connection = tcpConnection(copy.get());
      }
    }
    if (learnt.connection) learnt.connection->serverEnd = descriptor.inode;
    current.emplace(descriptor.inode, std::move(learnt));
  }

  const std::vector<const UnixSocket*> described = sockets.find(uncopied);
  std::vector<std::uint32_t> uncopiedUnix;
  std::vector<std::uint32_t> uncopiedOthers;
  for (std::size_t i = 0; i < uncopied.size(); ++i) {
    ServerConnectionCache::Known learnt;
    if (described[i] == nullptr) {
      uncopiedOthers.push_back(uncopied[i]);
    } else if (isAcceptedConnection(*described[i])) {
      learnt.connection = ServerConnection{};
      learnt.connection->serverEnd = uncopied[i];
      learnt.connection->clientEnd = described[i]->peer;
      learnt.connection->listenerPath = listenerPathOf(described[i]->name);
      uncopiedUnix.push_back(uncopied[i]);
    }
    current.emplace(uncopied[i], std::move(learnt));
  }

  // The client's end of each unix connection.
  const std::vector<const UnixSocket*> ends = sockets.find(unixEnds);
  for (std::size_t i = 0; i < unixEnds.size(); ++i) {
    if (ends[i] != nullptr) current[unixEnds[i]].connection->clientEnd = ends[i]->peer;
  }
  // Uncopied, a connection's user is its client end's owner.
  std::vector<std::uint32_t> clientEnds;
  for (const std::uint32_t inode : uncopiedUnix) {
    clientEnds.push_back(current[inode].connection->clientEnd);
  }
  const std::vector<const UnixSocket*> owners = sockets.find(clientEnds);
  for (std::size_t i = 0; i < uncopiedUnix.size(); ++i) {
    if (owners[i] != nullptr) current[uncopiedUnix[i]].connection->clientUID = owners[i]->uid;
  }
  for (const auto& [inode, accepted] : tcpPeersByInode(uncopiedOthers)) {
    current[inode].connection = acceptedOverTCP(inode, accepted);
  }

  std::vector<ServerConnection> connections;
  for (auto& [inode, entry] : current) {
    if (!entry.connection) continue;
    if (entry.connection->connector && !entry.connection->connectorGone) {
      entry.connection->connectorGone = makerGone(entry);
    }
    connections.push_back(*entry.connection);
  }
  // What the server no longer holds is forgotten.
  known = std::move(current);
  return connections;
}

}  // namespace micwho::platform
