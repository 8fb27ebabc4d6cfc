#include "platform/linux/proc_kernel_facts.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/linux/socket_holders.h"
#include "platform/linux/unix_socket_table.h"
#include "platform/posix/file_descriptor.h"

namespace micwho::platform {
namespace {

std::uint32_t inodeOf(const FileDescriptor& fd) {
  struct stat status {};
  return ::fstat(fd.get(), &status) == 0 ? static_cast<std::uint32_t>(status.st_ino) : 0;
}

// A connection to a "server": a child that holds the far end, and nothing
// else of this process's, until the test ends.
class ServedConnection {
 public:
  ServedConnection() {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return;
    own_ = FileDescriptor(ends[0]);
    FileDescriptor far(ends[1]);
    server_ = ::fork();
    if (server_ == 0) {
      // Only the far end stays open: the server holds no end of another
      // connection.
      for (int fd = 3; fd < 1024; ++fd) {
        if (fd != far.get()) ::close(fd);
      }
      ::pause();
      ::_exit(0);
    }
  }
  ~ServedConnection() {
    if (server_ > 0) {
      ::kill(server_, SIGKILL);
      ::waitpid(server_, nullptr, 0);
    }
  }

  OwnConnection own(std::int32_t listenerMaker) const {
    OwnConnection connection;
    connection.inode = inodeOf(own_);
    connection.serverPID = listenerMaker;
    return connection;
  }
  pid_t server() const { return server_; }

 private:
  FileDescriptor own_;
  pid_t server_ = -1;
};

// A server that restarts gives micwho a new connection, whose far end the new
// server holds: what earlier scans kept of the old connection's far end does
// not name the old server, which may still run.
TEST(ProcKernelFacts, TheServerIsFoundAgainThroughANewConnection) {
  KernelMemory memory;
  const ServedConnection before;
  ASSERT_GT(before.server(), 0);
  EXPECT_EQ(ProcKernelFacts({before.own(before.server()), {}}, {}, memory).serverPID(),
            before.server());
  const ServedConnection after;
  ASSERT_GT(after.server(), 0);
  // The server found last time comes first among the hints.
  EXPECT_EQ(ProcKernelFacts({after.own(after.server()), {before.server()}}, {}, memory).serverPID(),
            after.server());
}

// Behind PipeWire's pulse server, one scan's facts know micwho's connection
// to the pulse server and its connection to the graph: each pid is the holder
// of its own connection's far end, in the scan that finds it and in the
// watch's next, and without the second connection there is no daemon.
TEST(ProcKernelFacts, ThePulseServerAndTheDaemonAreEachTheHolderOfTheirOwnConnection) {
  KernelMemory memory;
  const ServedConnection pulse, graph;
  ASSERT_GT(pulse.server(), 0);
  ASSERT_GT(graph.server(), 0);
  for (const char* scan : {"the first scan", "the watch's next"}) {
    ProcKernelFacts kernel({pulse.own(0), {}}, {}, memory, {graph.own(0), {}});
    EXPECT_EQ(kernel.daemonPID(), graph.server()) << scan;
    EXPECT_EQ(kernel.serverPID(), pulse.server()) << scan;
  }
  // What the watch keeps for the next scan's one look names each holder.
  EXPECT_EQ(memory.serverEnd.holder, pulse.server());
  EXPECT_EQ(memory.daemonEnd.holder, graph.server());
  EXPECT_EQ(ProcKernelFacts({pulse.own(0), {}}, {}, memory).daemonPID(), 0);
}

// --- A server that hides its fd table, as one that is not dumpable does
// from its own user, and any process from another user.

// Where the test runs as root, its scenes run as nobody, and another user's
// processes are made as this one; else the test's own user runs them.
constexpr uid_t kNobody = 65534;
constexpr uid_t kAnotherUser = 65533;

bool becomeUser(uid_t uid) { return ::setgid(uid) == 0 && ::setuid(uid) == 0; }

// A child that closes every descriptor but those it keeps and hides its fd
// table, and then waits to be killed; returned once it has hidden.
pid_t hiddenProcess(std::vector<int> keep = {}) {
  int hidden[2];
  if (::pipe(hidden) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    keep.push_back(hidden[1]);
    for (int fd = 3; fd < 1024; ++fd) {
      if (std::find(keep.begin(), keep.end(), fd) == keep.end()) ::close(fd);
    }
    ::prctl(PR_SET_DUMPABLE, 0);
    ::close(hidden[1]);
    ::pause();
    ::_exit(0);
  }
  ::close(hidden[1]);
  char none = 0;
  // The write end closes as the child hides.
  while (::read(hidden[0], &none, 1) < 0 && errno == EINTR) {
  }
  ::close(hidden[0]);
  return pid;
}

void end(pid_t pid) {
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

sockaddr_un abstractAddress(const std::string& name, socklen_t& length) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::copy(name.begin(), name.end(), address.sun_path);
  length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
  return address;
}

// A listener on an abstract name, one client's connection to it and the
// listener's end of that connection.
struct Listener {
  FileDescriptor listening{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  FileDescriptor client{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  FileDescriptor accepted;
  explicit Listener(const std::string& name) {
    socklen_t length = 0;
    const sockaddr_un address = abstractAddress(name, length);
    const auto* at = reinterpret_cast<const sockaddr*>(&address);
    if (::bind(listening.get(), at, length) == 0 && ::listen(listening.get(), 4) == 0 &&
        ::connect(client.get(), at, length) == 0) {
      accepted = FileDescriptor(::accept4(listening.get(), nullptr, nullptr, SOCK_CLOEXEC));
    }
  }
};

// Runs `scene` in a child as a user who may look into neither another
// user's processes nor its own undumpable ones; `failures` counts what it
// found otherwise.
void inScene(const std::function<void(int& failures)>& scene) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::geteuid() == 0 && !becomeUser(kNobody)) ::_exit(100);
    int failures = 0;
    scene(failures);
    ::_exit(std::min(failures, 99));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

void expect(int& failures, bool holds, const char* what) {
  if (!holds) {
    std::fprintf(stderr, "failed: %s\n", what);
    ++failures;
  }
}

// Hidden, the server is found as the one of its own user whose table micwho
// may not read: where it made its own listener, or as the one such child
// of its socket activator; never where two children may be it.
TEST(ProcKernelFacts, AServerThatHidesItsFdTableIsFoundOnlyWhereNoOtherMayBeIt) {
  // A hidden process of another user than the scene's: one of its own where
  // the test runs as root, else init where it is another user's.
  pid_t another = 0;
  if (::geteuid() == 0) {
    another = ::fork();
    ASSERT_GE(another, 0);
    if (another == 0) {
      if (becomeUser(kAnotherUser)) ::pause();
      ::_exit(0);
    }
  } else if (::access("/proc/1/fd", R_OK) != 0) {
    another = 1;
  }
  inScene([&](int& failures) {
    const auto serverFound = [](const FileDescriptor& own, pid_t listenerMaker) {
      KernelMemory memory;
      OwnConnection connection;
      connection.inode = inodeOf(own);
      connection.serverPID = listenerMaker;
      return ProcKernelFacts({connection, {}}, {}, memory).serverPID();
    };
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) ::_exit(98);
    const FileDescriptor own(ends[0]);
    const pid_t server = hiddenProcess({ends[1]});
    ::close(ends[1]);
    expect(failures, serverFound(own, server) == server, "the server that made its listener");
    if (another > 0) {
      expect(failures, serverFound(own, another) == 0, "a hidden process of another user");
    }
    // This process stands for the socket activator, whose table may be read.
    expect(failures, serverFound(own, ::getpid()) == server, "the activator's one hidden child");
    const pid_t second = hiddenProcess();
    expect(failures, serverFound(own, ::getpid()) == 0, "the activator's two hidden children");
    end(second);
    end(server);
  });
  if (another > 1) end(another);
}

// Hidden, the server's connections are the sockets of its listener's name
// but its end of micwho's own, and those of the other listeners it names
// that its own user made.
TEST(ProcKernelFacts, AHiddenServersConnectionsAreThoseOfItsUsersListeners) {
  const std::string tag = "micwho-listeners-" + std::to_string(::getpid());
  const std::string ownName = std::string(1, '\0') + tag + "-own";
  const std::string otherName = std::string(1, '\0') + tag + "-other";
  const std::string foreignName = std::string(1, '\0') + tag + "-foreign";
  // Another user's listener at a path the server names, with a client.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t foreign = 0;
  if (::geteuid() == 0) {
    foreign = ::fork();
    ASSERT_GE(foreign, 0);
    if (foreign == 0) {
      if (!becomeUser(kAnotherUser)) ::_exit(1);
      const Listener listener(foreignName);
      const std::uint32_t inode = inodeOf(listener.accepted);
      if (::write(ready[1], &inode, sizeof inode) != sizeof inode) ::_exit(1);
      ::pause();
      ::_exit(0);
    }
  }
  ::close(ready[1]);
  std::uint32_t foreignEnd = 0;
  if (foreign > 0) {
    ASSERT_EQ(::read(ready[0], &foreignEnd, sizeof foreignEnd), sizeof foreignEnd);
  }
  ::close(ready[0]);
  inScene([&](int& failures) {
    Listener own(ownName);
    const FileDescriptor secondClient(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    socklen_t length = 0;
    const sockaddr_un address = abstractAddress(ownName, length);
    if (::connect(secondClient.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0) {
      ::_exit(98);
    }
    FileDescriptor secondEnd(::accept4(own.listening.get(), nullptr, nullptr, SOCK_CLOEXEC));
    Listener other(otherName);
    const std::uint32_t ownEnd = inodeOf(own.accepted);
    const std::uint32_t expectedEnds[] = {inodeOf(secondEnd), inodeOf(other.accepted)};
    const pid_t server = hiddenProcess({own.listening.get(), own.accepted.get(), secondEnd.get(),
                                        other.listening.get(), other.accepted.get()});
    // Only the server holds its ends now.
    for (FileDescriptor* held : std::initializer_list<FileDescriptor*>{
             &own.listening, &own.accepted, &secondEnd, &other.listening, &other.accepted}) {
      held->reset();
    }
    KernelMemory memory;
    OwnConnection connection;
    connection.inode = inodeOf(own.client);
    connection.serverPID = server;
    ServerListeners listeners;
    listeners.unixPaths = {otherName, foreignName};
    ProcKernelFacts kernel({connection, {}}, listeners, memory);
    expect(failures, kernel.serverPID() == server, "the hidden server");
    const std::vector<ServerConnection>* connections = kernel.serverConnections();
    expect(failures, connections != nullptr, "its connections");
    if (connections == nullptr) return;
    std::vector<std::uint32_t> ends;
    for (const ServerConnection& c : *connections) ends.push_back(c.serverEnd);
    std::sort(ends.begin(), ends.end());
    std::vector<std::uint32_t> expected(std::begin(expectedEnds), std::end(expectedEnds));
    std::sort(expected.begin(), expected.end());
    expect(failures, std::find(ends.begin(), ends.end(), ownEnd) == ends.end(),
           "micwho's own connection");
    expect(failures,
           foreignEnd == 0 || std::find(ends.begin(), ends.end(), foreignEnd) == ends.end(),
           "another user's listener");
    expect(failures, ends == expected, "the connections of its user's listeners");
    end(server);
  });
  if (foreign > 0) end(foreign);
}

// A watch asks each scan whether a holder still holds a connection: the
// descriptor where it was found is what is looked at first, and a socket
// moved to another descriptor, or let go of, is told as it is now.
TEST(ProcKernelFacts, AHolderIsLookedAtWhereItLastHeldTheSocket) {
  int ends[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  FileDescriptor held(ends[0]);
  const FileDescriptor far(ends[1]);
  const std::uint32_t inode = inodeOf(held);
  const std::pair<std::int32_t, std::uint32_t> key{::getpid(), inode};
  KernelMemory memory;
  const auto holds = [&] { return ProcKernelFacts({}, {}, memory).holdsAnyOf(key.first, {inode}); };

  const auto stillHolding = [&] { return ProcKernelFacts({}, {}, memory).stillHolding(inode); };
  const std::vector<std::int32_t> thisProcess{key.first};

  EXPECT_TRUE(stillHolding().empty());
  EXPECT_EQ(holds(), Holding::holds);
  EXPECT_EQ(memory.holdings.at(key), held.get());
  EXPECT_EQ(holds(), Holding::holds);
  EXPECT_EQ(stillHolding(), thisProcess);

  FileDescriptor moved(::fcntl(held.get(), F_DUPFD_CLOEXEC, 100));
  ASSERT_GE(moved.get(), 100);
  held = FileDescriptor();
  EXPECT_EQ(holds(), Holding::holds);
  EXPECT_EQ(memory.holdings.at(key), moved.get());
  EXPECT_EQ(stillHolding(), thisProcess);

  // Another file at the same descriptor holds nothing of the socket's.
  const int at = moved.get();
  moved = FileDescriptor();
  int other[2];
  ASSERT_EQ(::pipe2(other, O_CLOEXEC), 0);
  ASSERT_EQ(::dup3(other[0], at, O_CLOEXEC), at);
  const FileDescriptor pipeAt(at);
  const FileDescriptor pipeRead(other[0]);
  const FileDescriptor pipeWrite(other[1]);
  EXPECT_TRUE(stillHolding().empty());
  EXPECT_EQ(holds(), Holding::holdsNot);
}

// The search through every fd table leaves where it found each holder, for
// a watch's next scan.
TEST(ProcKernelFacts, ASearchLeavesWhereItFoundEachHolder) {
  int ends[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  const FileDescriptor held(ends[0]);
  const FileDescriptor far(ends[1]);
  const std::uint32_t inode = inodeOf(held);
  KernelMemory memory;
  ProcKernelFacts first({}, {}, memory);
  const SocketHolders found = socketHolders(first, {inode}, [](std::int32_t) { return false; });
  const std::vector<std::int32_t> thisProcess{::getpid()};
  ASSERT_EQ(found.byInode.at(inode), thisProcess);
  EXPECT_EQ(ProcKernelFacts({}, {}, memory).stillHolding(inode), thisProcess);
}

}  // namespace
}  // namespace micwho::platform
