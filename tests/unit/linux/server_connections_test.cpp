#include "platform/linux/server_connections.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/proc_processes.h"
#include "platform/linux/unix_socket_table.h"
#include "platform/posix/file_descriptor.h"
#include "tests/fake/kernel_answers.h"
#include "tests/unit/linux/running_copy.h"

namespace micwho::platform {
namespace {

std::uint32_t inodeOf(const FileDescriptor& fd) {
  struct stat status {};
  return ::fstat(fd.get(), &status) == 0 ? static_cast<std::uint32_t>(status.st_ino) : 0;
}

// A listener on an abstract name of its own, a client that connects to it
// and the listener's end of that connection; and a pair of sockets that no
// listener made.
struct UnixSockets {
  FileDescriptor listener{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  FileDescriptor client{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  FileDescriptor accepted;
  FileDescriptor pair[2];
  std::string name = std::string(1, '\0') + "micwho-test-" + std::to_string(::getpid());

  UnixSockets() {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::copy(name.begin(), name.end(), address.sun_path);
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
    const auto* at = reinterpret_cast<const sockaddr*>(&address);
    if (::bind(listener.get(), at, length) != 0 || ::listen(listener.get(), 4) != 0 ||
        ::connect(client.get(), at, length) != 0) {
      return;
    }
    accepted = FileDescriptor(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0) {
      pair[0] = FileDescriptor(ends[0]);
      pair[1] = FileDescriptor(ends[1]);
    }
  }
};

// A process's sockets and children as /proc lists them, against what fstat
// and fork said: a pipe is no socket, and one descriptor is looked at alone.
TEST(ServerConnections, AProcessSocketsAndChildrenAreWhatTheKernelSays) {
  UnixSockets sockets;
  ASSERT_TRUE(sockets.accepted);
  int pipeEnds[2];
  ASSERT_EQ(::pipe2(pipeEnds, O_CLOEXEC), 0);
  const FileDescriptor pipeRead(pipeEnds[0]);
  const FileDescriptor pipeWrite(pipeEnds[1]);
  testing::RunningCopy child("child");
  ASSERT_GT(child.pid(), 0);

  const auto descriptors = readSocketDescriptors(::getpid());
  ASSERT_TRUE(descriptors);
  for (const FileDescriptor* fd : {&sockets.listener, &sockets.client, &sockets.accepted}) {
    EXPECT_NE(std::find_if(descriptors->begin(), descriptors->end(),
                           [&](const SocketDescriptor& d) {
                             return d.fd == fd->get() && d.inode == inodeOf(*fd);
                           }),
              descriptors->end());
    EXPECT_EQ(socketAt(::getpid(), fd->get()), inodeOf(*fd));
  }
  EXPECT_TRUE(std::none_of(descriptors->begin(), descriptors->end(),
                           [&](const SocketDescriptor& d) { return d.fd == pipeRead.get(); }));
  EXPECT_EQ(socketAt(::getpid(), pipeRead.get()), std::nullopt);

  // The same table, read only as far as a socket looked for; the child does
  // not hold this process's sockets, which close on exec.
  const SocketLook own = lookForSockets(::getpid(), {inodeOf(sockets.accepted)});
  ASSERT_TRUE(own.readable && own.held);
  EXPECT_EQ(own.held->fd, sockets.accepted.get());
  EXPECT_EQ(own.held->inode, inodeOf(sockets.accepted));
  for (const SocketLook& none :
       {lookForSockets(child.pid(), {inodeOf(sockets.client)}), lookForSockets(child.pid(), {})}) {
    EXPECT_TRUE(none.readable);
    EXPECT_FALSE(none.held);
  }
  EXPECT_FALSE(lookForSockets(-1, {inodeOf(sockets.client)}).readable);

  const std::vector<std::int32_t> children = readChildren(::getpid());
  EXPECT_NE(std::find(children.begin(), children.end(), child.pid()), children.end());
  const std::vector<std::int32_t> all = listProcessIDs();
  EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
  EXPECT_TRUE(std::binary_search(all.begin(), all.end(), ::getpid()));
  EXPECT_TRUE(std::binary_search(all.begin(), all.end(), child.pid()));
  EXPECT_EQ(readSocketDescriptors(-1), std::nullopt);
}

// The socket diagnostics tell a listener, the connection it accepted (which
// carries its name) and an unnamed pair apart.
TEST(ServerConnections, TheDiagnosticsDescribeEachUnixSocket) {
  UnixSockets sockets;
  ASSERT_TRUE(sockets.accepted);
  const auto described = unixSocketsByInode(
      {inodeOf(sockets.listener), inodeOf(sockets.accepted), inodeOf(sockets.pair[0]), 1});
  ASSERT_EQ(described.size(), 4U);
  ASSERT_TRUE(described[0] && described[1] && described[2]);
  EXPECT_TRUE(described[0]->listening);
  EXPECT_EQ(described[0]->name, sockets.name);
  EXPECT_FALSE(described[1]->listening);
  EXPECT_EQ(described[1]->type, SOCK_STREAM);
  EXPECT_EQ(described[1]->name, sockets.name);
  EXPECT_EQ(described[1]->peer, inodeOf(sockets.client));
  EXPECT_TRUE(described[2]->name.empty());
  EXPECT_EQ(described[2]->peer, inodeOf(sockets.pair[1]));
  EXPECT_FALSE(described[3]);
}

// A scan's table gives what exact lookups give, whether it looks each socket
// up or lists them all; a socket made after the listing is still found, and
// no socket has inode 0.
TEST(ServerConnections, AScansTableAnswersAsExactLookupsDo) {
  UnixSockets sockets;
  ASSERT_TRUE(sockets.accepted);
  const std::vector<std::uint32_t> inodes{inodeOf(sockets.listener), inodeOf(sockets.accepted),
                                          inodeOf(sockets.pair[0]), 1, 0};
  const auto exact = unixSocketsByInode(inodes);
  for (const std::size_t listedFrom : {std::size_t{1}, std::size_t{3}, SIZE_MAX}) {
    SCOPED_TRACE("listed from " + std::to_string(listedFrom));
    UnixSocketTable table(listedFrom);
    const std::vector<const UnixSocket*> found = table.find(inodes);
    ASSERT_EQ(found.size(), inodes.size());
    for (std::size_t i = 0; i < inodes.size(); ++i) {
      ASSERT_EQ(found[i] != nullptr, exact[i].has_value()) << "socket " << i;
      if (found[i] == nullptr) continue;
      EXPECT_EQ(found[i]->peer, exact[i]->peer);
      EXPECT_EQ(found[i]->name, exact[i]->name);
      EXPECT_EQ(found[i]->boundFile, exact[i]->boundFile);
      EXPECT_EQ(found[i]->listening, exact[i]->listening);
      EXPECT_EQ(found[i]->uid, exact[i]->uid);
    }
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    const FileDescriptor later[2] = {FileDescriptor(ends[0]), FileDescriptor(ends[1])};
    const UnixSocket* made = table.find(inodeOf(later[0]));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->peer, inodeOf(later[1]));
    ASSERT_NE(table.all(), nullptr);
    EXPECT_TRUE(std::any_of(table.all()->begin(), table.all()->end(), [&](const UnixSocket& s) {
      return s.inode == inodeOf(sockets.pair[1]);
    }));
  }
}

// A connection accepted on a listener bound to a path names that path, as
// a module's argument gives it: without the zero the kernel keeps after it.
TEST(ServerConnections, AConnectionNamesItsListenersPath) {
  char folder[] = "/tmp/micwho-listener-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string path = std::string(folder) + "/simple";
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::copy(path.begin(), path.end(), address.sun_path);
  const auto* at = reinterpret_cast<const sockaddr*>(&address);
  const FileDescriptor listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const FileDescriptor client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_EQ(::bind(listener.get(), at, sizeof address), 0);
  ASSERT_EQ(::listen(listener.get(), 1), 0);
  ASSERT_EQ(::connect(client.get(), at, sizeof address), 0);
  const FileDescriptor accepted(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  ::unlink(path.c_str());
  ::rmdir(folder);
  ASSERT_TRUE(accepted);
  const auto descriptors = readSocketDescriptors(::getpid());
  ASSERT_TRUE(descriptors);
  ServerConnectionCache cache;
  UnixSocketTable table;
  const std::vector<ServerConnection> connections =
      readServerConnections(::getpid(), *descriptors, 0, cache, table);
  const auto found = std::find_if(connections.begin(), connections.end(),
                                  [&](const auto& c) { return c.serverEnd == inodeOf(accepted); });
  ASSERT_NE(found, connections.end());
  EXPECT_EQ(found->listenerPath, path);
}

// A server with many clients: more answers than a netlink socket's receive
// buffer holds at once, each still given, with its own peer.
TEST(ServerConnections, ManySocketsAreAllDescribed) {
  std::vector<FileDescriptor> ends;
  std::vector<std::uint32_t> inodes;
  for (int i = 0; i < 800; ++i) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    ends.emplace_back(pair[0]);
    ends.emplace_back(pair[1]);
    inodes.push_back(inodeOf(ends[ends.size() - 2]));
  }
  const auto described = unixSocketsByInode(inodes);
  ASSERT_EQ(described.size(), inodes.size());
  for (std::size_t i = 0; i < inodes.size(); ++i) {
    ASSERT_TRUE(described[i]) << "socket " << i << " of " << inodes.size();
    EXPECT_EQ(described[i]->peer, inodeOf(ends[2 * i + 1]));
  }
}

// This process as the server: a unix socket is a client's connection only
// when its listener accepted it, with the kernel's record of who made it; a
// TCP connection carries its client's end; a listener or a datagram socket
// is none. The same answer comes from what the first read learnt, and,
// without who made each, where the kernel refuses to copy the sockets.
TEST(ServerConnections, OnlyAcceptedConnectionsAreClientsConnections) {
  UnixSockets sockets;
  ASSERT_TRUE(sockets.accepted);
  const FileDescriptor tcpListener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in loopback{};
  loopback.sin_family = AF_INET;
  loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof loopback;
  auto* at = reinterpret_cast<sockaddr*>(&loopback);
  ASSERT_EQ(::bind(tcpListener.get(), at, length), 0);
  ASSERT_EQ(::listen(tcpListener.get(), 4), 0);
  ASSERT_EQ(::getsockname(tcpListener.get(), at, &length), 0);
  const FileDescriptor tcpClient(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_EQ(::connect(tcpClient.get(), at, length), 0);
  const FileDescriptor tcpAccepted(::accept4(tcpListener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  ASSERT_TRUE(tcpAccepted);
  const FileDescriptor datagrams(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));

  // What a read must give, counted as failures so that a child can tell.
  const auto check = [&](const std::vector<ServerConnection>& connections, bool copied) {
    int failures = 0;
    const auto expect = [&](bool holds, const char* what) {
      if (!holds) ADD_FAILURE() << what << (copied ? "" : ", copies refused");
      failures += holds ? 0 : 1;
    };
    const auto withServerEnd = [&](const FileDescriptor& fd) {
      return std::find_if(
          connections.begin(), connections.end(),
          [&](const ServerConnection& connection) { return connection.serverEnd == inodeOf(fd); });
    };
    for (const FileDescriptor* none : std::initializer_list<const FileDescriptor*>{
             &sockets.listener, &sockets.client, &sockets.pair[0], &sockets.pair[1], &tcpListener,
             &datagrams}) {
      expect(withServerEnd(*none) == connections.end(), "a socket that is no connection");
    }
    const auto overUnix = withServerEnd(sockets.accepted);
    expect(overUnix != connections.end(), "the unix connection");
    if (overUnix != connections.end()) {
      expect(!overUnix->overTCP, "unix, not TCP");
      expect(overUnix->clientEnd == inodeOf(sockets.client), "its client end");
      expect(overUnix->connector == (copied ? std::optional(::getpid()) : std::nullopt),
             "its maker, known only from a copy");
      expect(!overUnix->connectorGone, "its maker lives");
      expect(overUnix->clientUID == ::getuid(), "its user");
      expect(overUnix->listenerPath == sockets.name, "its listener's name");
    }
    const auto overTCP = withServerEnd(tcpAccepted);
    expect(overTCP != connections.end(), "the TCP connection");
    if (overTCP != connections.end()) {
      expect(overTCP->overTCP, "over TCP");
      expect(overTCP->clientEnd == inodeOf(tcpClient), "its client end");
      expect(overTCP->clientUID == ::getuid(), "its user");
      expect(overTCP->listenerPort == ntohs(loopback.sin_port), "its listener's port");
    }
    return failures;
  };

  const auto descriptors = readSocketDescriptors(::getpid());
  ASSERT_TRUE(descriptors);
  // Each socket looked up alone, or all of them listed at once.
  const auto read = [&](ServerConnectionCache& cache, bool listed) {
    UnixSocketTable table(listed ? 1 : SIZE_MAX);
    return readServerConnections(::getpid(), *descriptors, 0, cache, table);
  };
  for (const bool listed : {false, true}) {
    ServerConnectionCache cache;
    for (int again = 0; again < 2; ++again) check(read(cache, listed), true);
  }

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (!micwho::testing::refusePidfdGetfd()) ::_exit(2);
    int failures = 0;
    for (const bool listed : {false, true}) {
      ServerConnectionCache fresh;
      for (int again = 0; again < 2; ++again) failures += check(read(fresh, listed), false);
    }
    ::_exit(failures == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

// Whether the maker of a connection runs, as each kernel tells: a pidfd
// where SO_PEERPIDFD gives one; before 6.5, which knows no such option, the
// pid alone, which names the maker while it runs; from 6.5 to 6.15, ESRCH
// for a maker that has been reaped, whose pid may be another process's by
// now (here it is the test's own, which runs), so the pid must name nobody.
TEST(ServerConnections, WhetherAConnectionsMakerRunsOnEachKernel) {
  // A socket the server closes after micwho read its fd table, before the
  // connection's own descriptor is copied: the copies go on.
  FileDescriptor closedSince(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  UnixSockets sockets;
  ASSERT_TRUE(sockets.accepted);
  // The test's process is the server and the maker, also in the children
  // that read it under another kernel's answers.
  const pid_t self = ::getpid();
  const auto descriptors = readSocketDescriptors(self);
  ASSERT_TRUE(descriptors);
  closedSince.reset();
  const auto makerGone = [&]() -> std::optional<bool> {
    ServerConnectionCache cache;
    UnixSocketTable table;
    for (const ServerConnection& connection :
         readServerConnections(self, *descriptors, 0, cache, table)) {
      if (connection.serverEnd == inodeOf(sockets.accepted) && connection.connector == self) {
        return connection.connectorGone;
      }
    }
    return std::nullopt;
  };
  EXPECT_EQ(makerGone(), false) << "this kernel";
  struct Kernel {
    const char* what;
    int error;
    bool gone;
  };
  for (const Kernel kernel : {Kernel{"before 6.5", ENOPROTOOPT, false},
                              Kernel{"6.5 to 6.15, the maker reaped", ESRCH, true}}) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (!micwho::testing::answerPeerPidfdWith(kernel.error)) ::_exit(2);
      ::_exit(makerGone() == kernel.gone ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << kernel.what << ": status " << status;
  }

  // A maker that has really exited and been reaped.
  const pid_t maker = ::fork();
  ASSERT_GE(maker, 0);
  if (maker == 0) {
    const FileDescriptor client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::copy(sockets.name.begin(), sockets.name.end(), address.sun_path);
    const auto length =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + sockets.name.size());
    ::_exit(::connect(client.get(), reinterpret_cast<const sockaddr*>(&address), length) == 0 ? 0
                                                                                              : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(maker, &status, 0), maker);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const FileDescriptor accepted(::accept4(sockets.listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  ASSERT_TRUE(accepted);
  const auto withReaped = readSocketDescriptors(self);
  ASSERT_TRUE(withReaped);
  ServerConnectionCache cache;
  UnixSocketTable table;
  bool seen = false;
  for (const ServerConnection& connection :
       readServerConnections(self, *withReaped, 0, cache, table)) {
    if (connection.serverEnd != inodeOf(accepted)) continue;
    seen = true;
    EXPECT_EQ(connection.connector, std::optional<std::int32_t>(maker));
    EXPECT_TRUE(connection.connectorGone) << "a reaped maker";
  }
  EXPECT_TRUE(seen);
}

}  // namespace
}  // namespace micwho::platform
