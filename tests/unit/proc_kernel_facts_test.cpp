#include "platform/linux/proc_kernel_facts.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/linux/socket_holders.h"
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
  EXPECT_EQ(ProcKernelFacts(before.own(before.server()), {}, {}, "", memory).serverPID(),
            before.server());
  const ServedConnection after;
  ASSERT_GT(after.server(), 0);
  // The server found last time comes first among the hints.
  EXPECT_EQ(
      ProcKernelFacts(after.own(after.server()), {before.server()}, {}, "", memory).serverPID(),
      after.server());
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
  const auto holds = [&] {
    return ProcKernelFacts({}, {}, {}, "", memory).holdsAnyOf(key.first, {inode});
  };

  const auto stillHolding = [&] {
    return ProcKernelFacts({}, {}, {}, "", memory).stillHolding(inode);
  };
  const std::vector<std::int32_t> thisProcess{key.first};

  EXPECT_TRUE(stillHolding().empty());
  EXPECT_EQ(holds(), true);
  EXPECT_EQ(memory.holdings.at(key), held.get());
  EXPECT_EQ(holds(), true);
  EXPECT_EQ(stillHolding(), thisProcess);

  FileDescriptor moved(::fcntl(held.get(), F_DUPFD_CLOEXEC, 100));
  ASSERT_GE(moved.get(), 100);
  held = FileDescriptor();
  EXPECT_EQ(holds(), true);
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
  EXPECT_EQ(holds(), false);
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
  ProcKernelFacts first({}, {}, {}, "", memory);
  const SocketHolders found = socketHolders(first, {inode}, [](std::int32_t) { return false; });
  const std::vector<std::int32_t> thisProcess{::getpid()};
  ASSERT_EQ(found.byInode.at(inode), thisProcess);
  EXPECT_EQ(ProcKernelFacts({}, {}, {}, "", memory).stillHolding(inode), thisProcess);
}

}  // namespace
}  // namespace micwho::platform
