#include "platform/linux/proc_kernel_facts.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "platform/linux/flatpak_info.h"
#include "platform/linux/pipe_readers.h"
#include "platform/linux/proc_processes.h"
#include "platform/linux/tcp_peer.h"

namespace micwho::platform {
namespace {

constexpr std::size_t kMostSandboxesRemembered = 256;
constexpr std::size_t kMostHoldingsRemembered = 256;

}  // namespace

const UnixSocket* ProcKernelFacts::unixSocket(std::uint32_t inode) { return sockets_.find(inode); }

std::vector<const UnixSocket*> ProcKernelFacts::unixSockets(
    const std::vector<std::uint32_t>& inodes) {
  return sockets_.find(inodes);
}

// A connected unix socket keeps its peer: the kernel is asked once for each
// connection micwho makes.
std::uint32_t ProcKernelFacts::serverEnd(FarEnd& far) {
  const std::optional<OwnConnection>& mine = far.lead.own;
  if (!mine) return 0;
  KernelMemory::ServerEnd& known = far.known;
  if (known.own != mine->inode || known.inode == 0) {
    known = {mine->inode, mine->serverEnd, mine->serverEndUID};
    if (known.inode == 0) {
      const UnixSocket* own = unixSocket(mine->inode);
      known.inode = own != nullptr ? own->peer : 0;
    }
  }
  return known.inode;
}

// The descriptor where the server held it last time is looked at first: a
// watch then needs one look, not the server's whole fd table.
bool ProcKernelFacts::holdsServerEnd(FarEnd& far, std::int32_t pid, std::uint32_t end) {
  if (pid <= 0) return false;
  KernelMemory::ServerEnd& last = far.known;
  if (last.holder == pid && last.inode == end && socketAt(pid, last.fd) == end) return true;
  const std::optional<std::vector<SocketDescriptor>>& descriptors = descriptorsOf(pid);
  if (!descriptors) return false;
  const auto held = std::find_if(descriptors->begin(), descriptors->end(),
                                 [&](const SocketDescriptor& d) { return d.inode == end; });
  if (held == descriptors->end()) return false;
  last.holder = pid;
  last.fd = held->fd;
  return true;
}

// Whoever made the listener (the server, or systemd, which started the
// server for it) comes first, then its children, then every process from the
// newest down; the hints come before all of them, and before the hints the
// process that held the server's end when last found, at that descriptor:
// one link read in a watch, where a scan that reported nothing left no hint.
// The same search finds either of micwho's servers.
std::int32_t ProcKernelFacts::holderOf(FarEnd& far) {
  if (far.holder) return *far.holder;
  far.holder = 0;
  const std::uint32_t end = serverEnd(far);
  if (end == 0) return 0;
  std::vector<std::int32_t> candidates{far.known.holder};
  candidates.insert(candidates.end(), far.lead.hints.begin(), far.lead.hints.end());
  const std::int32_t listenerMaker = far.lead.own ? far.lead.own->serverPID : 0;
  candidates.push_back(listenerMaker);
  for (const std::int32_t pid : candidates) {
    if (holdsServerEnd(far, pid, end)) return *far.holder = pid;
  }
  if (listenerMaker > 0) {
    for (const std::int32_t pid : childrenOf(listenerMaker)) {
      if (holdsServerEnd(far, pid, end)) return *far.holder = pid;
    }
  }
  const std::vector<std::int32_t> all = processIDs();
  for (auto pid = all.rbegin(); pid != all.rend(); ++pid) {
    if (holdsServerEnd(far, *pid, end)) return *far.holder = *pid;
  }
  return *far.holder = uninspectableHolder(far, candidates);
}

std::int32_t ProcKernelFacts::serverPID() { return holderOf(server_); }

std::int32_t ProcKernelFacts::daemonPID() { return holderOf(daemon_); }

// A server that its own user may not inspect (not dumpable) hides its fd
// table, and no table micwho may read holds its end. It is then the one
// whose table micwho may not read, of the user the kernel records for the
// server's end: PipeWire's record of its pulse server, which the daemon
// took from the kernel, else whoever made the listener (a server started
// without socket activation), else the one such child of it. Where several
// may be it, none is named.
std::int32_t ProcKernelFacts::uninspectableHolder(FarEnd& far,
                                                  const std::vector<std::int32_t>& candidates) {
  KernelMemory::ServerEnd& end = far.known;
  if (!end.uid) {
    const UnixSocket* socket = unixSocket(end.inode);
    if (socket != nullptr) end.uid = socket->uid;
  }
  const auto mayBe = [&](std::int32_t pid) {
    const ProcessIdentity* identity = pid > 0 ? identityOf(pid) : nullptr;
    return identity != nullptr && !identity->exited && !descriptorsOf(pid) &&
           (!end.uid || identity->uid == *end.uid);
  };
  for (const std::int32_t pid : candidates) {
    if (mayBe(pid)) return pid;
  }
  std::int32_t found = 0;
  const std::int32_t listenerMaker = far.lead.own ? far.lead.own->serverPID : 0;
  if (listenerMaker <= 0) return 0;
  for (const std::int32_t pid : childrenOf(listenerMaker)) {
    if (!mayBe(pid)) continue;
    if (found != 0) return 0;
    found = pid;
  }
  return found;
}

// Where micwho may not look into the server: the sockets that carry the
// listener's file (or, failing that, its name) of the server's end of
// micwho's own connection are the server's ends of its clients' connections;
// so are those of the server's other listeners that its user's listening
// sockets at the paths it names are, a relative path being in the folder of
// micwho's own listener (the server's runtime folder).
std::optional<std::vector<ServerConnection>> ProcKernelFacts::connectionsThroughListener() {
  const std::vector<UnixSocket>* all = sockets_.all();
  if (all == nullptr) return std::nullopt;
  const std::uint32_t end = serverEnd(server_);
  const UnixSocket* server = end != 0 ? unixSocket(end) : nullptr;
  if (server == nullptr || (!server->boundFile && server->name.empty())) return std::nullopt;
  std::vector<const UnixSocket*> listeners{server};
  const std::string ownPath = listenerPathOf(server->name);
  const std::string folder = ownPath.substr(0, ownPath.rfind('/') + 1);
  for (const std::string& named : serverListeners_.unixPaths) {
    const std::string path = named.starts_with('/') ? named : folder + named;
    for (const UnixSocket& socket : *all) {
      if (socket.listening && socket.uid == server->uid && listenerPathOf(socket.name) == path) {
        listeners.push_back(&socket);
      }
    }
  }
  const auto ofAListener = [&](const UnixSocket& socket) {
    return std::any_of(listeners.begin(), listeners.end(), [&](const UnixSocket* listener) {
      return listener->boundFile ? socket.boundFile == listener->boundFile
                                 : socket.name == listener->name;
    });
  };
  std::vector<ServerConnection> connections;
  for (const UnixSocket& socket : *all) {
    if (socket.peer != 0 && socket.inode != end && ofAListener(socket)) {
      ServerConnection connection;
      connection.serverEnd = socket.inode;
      connection.clientEnd = socket.peer;
      connection.listenerPath = listenerPathOf(socket.name);
      if (const UnixSocket* client = unixSocket(socket.peer)) connection.clientUID = client->uid;
      connections.push_back(connection);
    }
  }
  // Its TCP connections are those on its ports of its user's sockets.
  if (server->uid) {
    for (const auto& [inode, accepted] : tcpPeersOnPorts(serverListeners_.tcpPorts, *server->uid)) {
      connections.push_back(acceptedOverTCP(inode, accepted));
    }
  }
  return connections;
}

const std::vector<ServerConnection>* ProcKernelFacts::serverConnections() {
  if (!connectionsRead_) {
    connectionsRead_ = true;
    const std::int32_t server = serverPID();
    if (server > 0 && descriptorsOf(server)) {
      connections_ = readServerConnections(server, *descriptorsOf(server), serverEnd(server_),
                                           memory_.serverSockets, sockets_);
    }
    if (!connections_) connections_ = connectionsThroughListener();
  }
  return connections_ ? &*connections_ : nullptr;
}

const std::vector<ServerConnection>* ProcKernelFacts::connectionsAcceptedBy(std::int32_t pid) {
  auto found = accepted_.find(pid);
  if (found == accepted_.end()) {
    // PipeWire's daemon, asked in every scan where a client of its own
    // captures: what a socket is and who made it is kept as for the server,
    // and the fd table read to find the daemon is not read again.
    std::optional<std::vector<ServerConnection>> connections;
    if (descriptorsOf(pid)) {
      connections =
          readServerConnections(pid, *descriptorsOf(pid), 0, memory_.otherServerSockets, sockets_);
    }
    found = accepted_.emplace(pid, std::move(connections)).first;
  }
  return found->second ? &*found->second : nullptr;
}

const std::optional<std::vector<SocketDescriptor>>& ProcKernelFacts::descriptorsOf(
    std::int32_t pid) {
  auto found = descriptors_.find(pid);
  if (found == descriptors_.end()) {
    found = descriptors_.emplace(pid, readSocketDescriptors(pid)).first;
  }
  return found->second;
}

const std::vector<std::uint32_t>* ProcKernelFacts::socketsHeldBy(std::int32_t pid) {
  auto found = held_.find(pid);
  if (found == held_.end()) {
    std::optional<std::vector<std::uint32_t>> inodes;
    if (const auto& descriptors = descriptorsOf(pid)) {
      inodes.emplace();
      for (const SocketDescriptor& descriptor : *descriptors) inodes->push_back(descriptor.inode);
    }
    found = held_.emplace(pid, std::move(inodes)).first;
  }
  return found->second ? &*found->second : nullptr;
}

// A table read whole for another question answers this one; else it is read
// only as far as it must be, which for the maker of a connection is usually
// not far: a client connects early in its life. The same question asked
// twice in a scan (whether a process serves the pulse server, asked before
// the graph is read and again by the attribution) is answered once.
Holding ProcKernelFacts::holdsAnyOf(std::int32_t pid, const std::vector<std::uint32_t>& inodes) {
  if (const auto read = descriptors_.find(pid); read != descriptors_.end()) {
    if (!read->second) return Holding::cannotTell;
    const auto held =
        std::find_if(read->second->begin(), read->second->end(), [&](const SocketDescriptor& d) {
          return std::find(inodes.begin(), inodes.end(), d.inode) != inodes.end();
        });
    if (held == read->second->end()) return Holding::holdsNot;
    rememberHolding(pid, *held);
    return Holding::holds;
  }
  auto asked = holdings_.find({pid, inodes});
  if (asked == holdings_.end()) {
    asked = holdings_.emplace(std::pair(pid, inodes), holdsNow(pid, inodes)).first;
  }
  return asked->second;
}

// A watch asks in each scan whether the same process still holds the same
// connection. The kernel tells nobody when a process closes a descriptor,
// but the descriptor's link says what it holds now: the one where the
// process held the socket when last found is looked at first, and its fd
// table is read again only where that descriptor holds the socket no longer
// (closed, moved, or the connection let go of). Whoever has the pid now and
// holds the socket there holds it, whichever process had the pid before, so
// the answer needs no start time; and a live socket's inode is its own, so
// one closed since, its inode given to another, is still told apart.
Holding ProcKernelFacts::holdsNow(std::int32_t pid, const std::vector<std::uint32_t>& inodes) {
  for (const std::uint32_t inode : inodes) {
    const auto last = memory_.holdings.find({pid, inode});
    if (last != memory_.holdings.end() && socketAt(pid, last->second) == inode) {
      return Holding::holds;
    }
  }
  const SocketLook look = lookForSockets(pid, inodes);
  if (!look.readable) return Holding::cannotTell;
  if (!look.held) return Holding::holdsNot;
  rememberHolding(pid, *look.held);
  return Holding::holds;
}

void ProcKernelFacts::rememberHolding(std::int32_t pid, const SocketDescriptor& held) {
  // Kept for the connections of the day, not for every one ever seen.
  if (memory_.holdings.size() >= kMostHoldingsRemembered &&
      memory_.holdings.count({pid, held.inode}) == 0) {
    memory_.holdings.clear();
  }
  memory_.holdings[{pid, held.inode}] = held.fd;
}

// As above, for every process found holding the socket before: a watch that
// searched every fd table for a connection's holders once looks at the
// descriptors where it found them, not at every table again.
std::vector<std::int32_t> ProcKernelFacts::stillHolding(std::uint32_t inode) {
  std::vector<std::int32_t> holders;
  for (const auto& [holding, fd] : memory_.holdings) {
    if (holding.second == inode && socketAt(holding.first, fd) == inode) {
      holders.push_back(holding.first);
    }
  }
  return holders;
}

const ProcessIdentity* ProcKernelFacts::identityOf(std::int32_t pid) {
  auto found = identities_.find(pid);
  if (found == identities_.end()) {
    // A start time read earlier in the scan spares reading /proc/<pid>/stat
    // again; one of 0 (no such process then) does not.
    const auto known = startTimes_.find(pid);
    std::optional<std::uint64_t> startTime;
    if (known != startTimes_.end() && known->second != 0) startTime = known->second;
    found = identities_.emplace(pid, readProcessIdentity(pid, startTime)).first;
  }
  return found->second ? &*found->second : nullptr;
}

// What names the server and PipeWire's daemon from one scan to the next: a
// watch asks it of both in every scan, and needs nothing more of them.
std::uint64_t ProcKernelFacts::startTimeOf(std::int32_t pid) {
  if (const auto known = identities_.find(pid); known != identities_.end()) {
    return known->second ? known->second->startTime : 0;
  }
  auto found = startTimes_.find(pid);
  if (found == startTimes_.end()) found = startTimes_.emplace(pid, readStartTime(pid)).first;
  return found->second;
}

std::vector<std::int32_t> ProcKernelFacts::childrenOf(std::int32_t pid) {
  return readChildren(pid);
}

std::vector<std::int32_t> ProcKernelFacts::processIDs() { return listProcessIDs(); }

std::optional<std::vector<std::int32_t>> ProcKernelFacts::pipeReaders(const std::string& path) {
  return readPipeReaders(path, processIDs());
}

// Flatpak gives every sandbox a pid namespace of its own, so a process in
// micwho's own needs no look into its root. Flatpak keeps its records in the
// runtime folder of the sandbox's user, which for micwho's own user is the
// session's. What a process's sandbox is stays the same while it runs: a
// watch looks once.
std::optional<std::string> ProcKernelFacts::sandboxApplicationID(std::int32_t pid) {
  const ProcessIdentity* identity = identityOf(pid);
  if (identity == nullptr || identity->namespacePIDs.size() <= 1) return std::nullopt;
  auto found = memory_.sandboxes.find(pid);
  if (found == memory_.sandboxes.end() || found->second.startTime != identity->startTime) {
    // Kept for the sandboxed processes of the day, not for every one ever seen.
    if (memory_.sandboxes.size() >= kMostSandboxesRemembered) memory_.sandboxes.clear();
    const char* ownRuntime = std::getenv("XDG_RUNTIME_DIR");
    const std::string runtime = identity->uid != ::geteuid()
                                    ? "/run/user/" + std::to_string(identity->uid)
                                    : (ownRuntime != nullptr ? ownRuntime : "");
    found = memory_.sandboxes
                .insert_or_assign(
                    pid, KernelMemory::Sandbox{identity->startTime,
                                               platform::sandboxApplicationID(pid, runtime)})
                .first;
  }
  return found->second.applicationID;
}

}  // namespace micwho::platform
