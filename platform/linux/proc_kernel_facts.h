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
  // The server's end of one of micwho's connections, which stays the same
  // while the connection lasts, and the descriptor where a process held it
  // last.
  struct ServerEnd {
    std::uint32_t own = 0;  // micwho's end
    std::uint32_t inode = 0;
    std::optional<std::uint32_t> uid;  // who the kernel says made it
    std::int32_t holder = 0;
    int fd = -1;
  };
  ServerEnd serverEnd;
  ServerEnd daemonEnd;  // of micwho's connection to PipeWire's graph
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

// micwho's connection to a server, and where to look first for the process
// that holds its far end.
struct ServerLead {
  std::optional<OwnConnection> own;  // micwho's end, if known
  // Processes that may be the server, tried first (PipeWire's record of its
  // pulse server, the one found last time).
  std::vector<std::int32_t> hints;
};

// The kernel's answers read from the socket diagnostics, pidfds and /proc,
// each at most once: one object serves one scan, and knows both of micwho's
// connections, the sound server's and, behind PipeWire's pulse server, the
// graph's, so that what it reads of a process serves the search for either's
// far end and every question after.
class ProcKernelFacts final : public KernelFacts {
 public:
  // server: micwho's connection to the sound server.
  // serverListeners: where else the server says it takes connections.
  // memory: what earlier scans learnt.
  // daemon: micwho's connection to PipeWire's graph behind the pulse server;
  // none where the scan read no graph, or the graph is the server.
  ProcKernelFacts(ServerLead server, ServerListeners serverListeners, KernelMemory& memory,
                  ServerLead daemon = {})
      : server_{std::move(server), memory.serverEnd, std::nullopt},
        daemon_{std::move(daemon), memory.daemonEnd, std::nullopt},
        serverListeners_(std::move(serverListeners)),
        memory_(memory) {}

  std::int32_t serverPID() override;
  // PipeWire's daemon: the process that holds the far end of micwho's
  // connection to the graph, found as the server is; 0 when it cannot be
  // found, or no such connection was given.
  std::int32_t daemonPID();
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
  // One of micwho's connections, and the process found at its far end.
  struct FarEnd {
    ServerLead lead;
    KernelMemory::ServerEnd& known;
    std::optional<std::int32_t> holder;  // once searched for
  };

  std::uint32_t serverEnd(FarEnd& far);
  std::int32_t holderOf(FarEnd& far);
  std::int32_t uninspectableHolder(FarEnd& far, const std::vector<std::int32_t>& candidates);
  bool holdsServerEnd(FarEnd& far, std::int32_t pid, std::uint32_t end);
  Holding holdsNow(std::int32_t pid, const std::vector<std::uint32_t>& inodes);
  void rememberHolding(std::int32_t pid, const SocketDescriptor& held);
  std::optional<std::vector<ServerConnection>> connectionsThroughListener();
  const std::optional<std::vector<SocketDescriptor>>& descriptorsOf(std::int32_t pid);

  FarEnd server_;
  FarEnd daemon_;
  ServerListeners serverListeners_;
  KernelMemory& memory_;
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
