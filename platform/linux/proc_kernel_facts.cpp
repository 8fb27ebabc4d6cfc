#include "platform/linux/proc_kernel_facts.h"

#include <algorithm>

#include "platform/linux/proc_processes.h"

namespace micwho::platform {

const std::vector<UnixSocket>* ProcKernelFacts::sockets() {
  if (!socketsRead_) {
    socketsRead_ = true;
    sockets_ = connectedUnixSockets();
    if (sockets_) {
      std::sort(sockets_->begin(), sockets_->end(),
                [](const UnixSocket& a, const UnixSocket& b) { return a.inode < b.inode; });
    }
  }
  return sockets_ ? &*sockets_ : nullptr;
}

const UnixSocket* ProcKernelFacts::unixSocket(std::uint32_t inode) {
  const std::vector<UnixSocket>* all = sockets();
  if (all == nullptr) return nullptr;
  const auto found = std::lower_bound(
      all->begin(), all->end(), inode,
      [](const UnixSocket& socket, std::uint32_t wanted) { return socket.inode < wanted; });
  return found != all->end() && found->inode == inode ? &*found : nullptr;
}

// The server's end of micwho's own connection carries the listener's file
// (or, failing that, its name); every other socket that carries it is
// another client's connection to the same server, and its peer is that
// client's end.
const std::vector<std::uint32_t>* ProcKernelFacts::serverConnections() {
  if (!connectionsFound_) {
    connectionsFound_ = true;
    const UnixSocket* own = ownSocket_ ? unixSocket(*ownSocket_) : nullptr;
    const UnixSocket* serverEnd = own != nullptr ? unixSocket(own->peer) : nullptr;
    if (serverEnd != nullptr && (serverEnd->boundFile || !serverEnd->name.empty())) {
      std::vector<std::uint32_t> ends;
      for (const UnixSocket& socket : *sockets()) {
        const bool sameListener = serverEnd->boundFile ? socket.boundFile == serverEnd->boundFile
                                                       : socket.name == serverEnd->name;
        if (sameListener && socket.peer != 0 && socket.peer != *ownSocket_) {
          ends.push_back(socket.peer);
        }
      }
      std::sort(ends.begin(), ends.end());
      connections_ = std::move(ends);
    }
  }
  return connections_ ? &*connections_ : nullptr;
}

const std::vector<std::uint32_t>* ProcKernelFacts::socketsHeldBy(std::int32_t pid) {
  auto found = held_.find(pid);
  if (found == held_.end()) found = held_.emplace(pid, readHeldSockets(pid)).first;
  return found->second ? &*found->second : nullptr;
}

const ProcessIdentity* ProcKernelFacts::identityOf(std::int32_t pid) {
  auto found = identities_.find(pid);
  if (found == identities_.end()) found = identities_.emplace(pid, readProcessIdentity(pid)).first;
  return found->second ? &*found->second : nullptr;
}

std::vector<std::int32_t> ProcKernelFacts::processIDs() { return listProcessIDs(); }

}  // namespace micwho::platform
