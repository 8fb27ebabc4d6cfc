#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/kernel_facts.h"
#include "platform/linux/own_connection.h"

namespace micwho::platform {

// What the kernel facts keep from one scan to the next, while the processes
// they are about live: each is named by pid and start time, so that a reused
// pid never matches.
struct KernelMemory {
  ServerConnectionCache serverSockets;
  ServerConnectionCache otherServerSockets;  // PipeWire's daemon's
  struct Sandbox {
    std::uint64_t startTime = 0;
    std::optional<std::string> applicationID;
  };
  std::map<std::int32_t, Sandbox> sandboxes;
  // The server's end of micwho's connection, which stays the same while the
  // connection lasts, and the descriptor where a process held it last.
  struct ServerEnd {
    std::uint32_t own = 0;  // micwho's end
    std::uint32_t inode = 0;
    std::optional<std::uint32_t> uid;  // who the kernel says made it
    std::int32_t holder = 0;
    int fd = -1;
  };
  ServerEnd serverEnd;
  // The descriptor at which a process held a socket when last found, by pid
  // and the socket's inode.
  std::map<std::pair<std::int32_t, std::uint32_t>, int> holdings;
};

// Where the server says it takes connections besides the listener micwho
// connected to, for finding them where its fd table is hidden: its TCP
// ports, and the paths of its unix listeners, absolute or in the folder of
// micwho's own listener.
struct ServerListeners {
  std::vector<std::uint16_t> tcpPorts;
  std::vector<std::string> unixPaths;
};

// The kernel's answers read from the socket diagnostics, pidfds and /proc,
// each at most once: one object serves one scan.
class ProcKernelFacts final : public KernelFacts {
 public:
  // own: micwho's end of its connection to the sound server, if known.
  // serverHints: processes that may be the server, tried first (PipeWire's
  // record of it, the one found last time).
  // serverListeners: where else the server says it takes connections.
  // memory: what earlier scans learnt.
  ProcKernelFacts(std::optional<OwnConnection> own, std::vector<std::int32_t> serverHints,
                  ServerListeners serverListeners, std::string runtimeDirectory,
                  KernelMemory& memory)
      : own_(own),
        serverHints_(std::move(serverHints)),
        serverListeners_(std::move(serverListeners)),
        runtime_(std::move(runtimeDirectory)),
        memory_(memory) {}

  std::int32_t serverPID() override;
  const std::vector<ServerConnection>* serverConnections() override;
  const std::vector<ServerConnection>* connectionsAcceptedBy(std::int32_t pid) override;
  const UnixSocket* unixSocket(std::uint32_t inode) override;
  std::vector<const UnixSocket*> unixSockets(const std::vector<std::uint32_t>& inodes) override;
  const std::vector<std::uint32_t>* socketsHeldBy(std::int32_t pid) override;
  Holding holdsAnyOf(std::int32_t pid, const std::vector<std::uint32_t>& inodes) override;
  std::vector<std::int32_t> stillHolding(std::uint32_t inode) override;
  const ProcessIdentity* identityOf(std::int32_t pid) override;
  std::uint64_t startTimeOf(std::int32_t pid) override;
  std::vector<std::int32_t> childrenOf(std::int32_t pid) override;
  std::vector<std::int32_t> processIDs() override;
  std::optional<std::vector<std::int32_t>> pipeReaders(const std::string& path) override;
  std::optional<std::string> sandboxApplicationID(std::int32_t pid) override;

 private:
  std::uint32_t serverEnd();
  std::int32_t uninspectableServer(const std::vector<std::int32_t>& candidates);
  bool holdsServerEnd(std::int32_t pid, std::uint32_t end);
  Holding holdsNow(std::int32_t pid, const std::vector<std::uint32_t>& inodes);
  void rememberHolding(std::int32_t pid, const SocketDescriptor& held);
  std::optional<std::vector<ServerConnection>> connectionsThroughListener();
  const std::optional<std::vector<SocketDescriptor>>& descriptorsOf(std::int32_t pid);

  std::optional<OwnConnection> own_;
  std::vector<std::int32_t> serverHints_;
  ServerListeners serverListeners_;
  std::string runtime_;
  KernelMemory& memory_;
  std::optional<std::int32_t> server_;
  bool connectionsRead_ = false;
  std::optional<std::vector<ServerConnection>> connections_;
  std::map<std::int32_t, std::optional<std::vector<ServerConnection>>> accepted_;
  UnixSocketTable sockets_;
  std::map<std::int32_t, std::optional<std::vector<SocketDescriptor>>> descriptors_;
  std::map<std::int32_t, std::optional<std::vector<std::uint32_t>>> held_;
  std::map<std::pair<std::int32_t, std::vector<std::uint32_t>>, Holding> holdings_;
  std::map<std::int32_t, std::optional<ProcessIdentity>> identities_;
  std::map<std::int32_t, std::uint64_t> startTimes_;
};

}  // namespace micwho::platform
