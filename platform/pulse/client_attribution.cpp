#include "platform/pulse/client_attribution.h"

#include <algorithm>
#include <limits>

namespace micwho::platform::pulse {
namespace {

using PIDs = std::vector<std::optional<std::int32_t>>;

struct Connection {
  std::vector<std::int32_t> holders;  // the earliest started first
  bool taken = false;
};

bool contains(const std::vector<std::uint32_t>& sorted, std::uint32_t inode) {
  return std::binary_search(sorted.begin(), sorted.end(), inode);
}

class Attribution {
 public:
  Attribution(const std::vector<ClientClaim>& clients, std::int32_t serverPID, KernelFacts& kernel,
              ServerPeers& peers)
      : clients_(clients),
        serverPID_(serverPID),
        kernel_(kernel),
        peers_(peers),
        pids_(clients.size()) {
    for (std::size_t i = 0; i < clients.size(); ++i) {
      if (!clients[i].securePID) viaConnection_.push_back(i);
    }
    std::sort(viaConnection_.begin(), viaConnection_.end(),
              [&](std::size_t a, std::size_t b) { return clients[a].index < clients[b].index; });
  }

  PIDs run() {
    bool throughConnections = false;
    for (std::size_t i = 0; i < clients_.size(); ++i) {
      if (clients_[i].capture == Capture::none) continue;
      if (clients_[i].securePID) {
        if (*clients_[i].securePID > 0) pids_[i] = clients_[i].securePID;
      } else {
        throughConnections = true;
      }
    }
    if (throughConnections) resolveThroughConnections();
    for (std::size_t i = 0; i < clients_.size(); ++i) {
      if (pids_[i] && (isServer(*pids_[i]) || hasExited(*pids_[i]) ||
                       (clients_[i].capture == Capture::virtualStream && clients_[i].securePID &&
                        servesPulseServer(clients_[i], *pids_[i])))) {
        pids_[i].reset();
      }
    }
    return pids_;
  }

 private:
  bool isServer(std::int32_t pid) const { return serverPID_ > 0 && pid == serverPID_; }

  // A process that has ended records nothing, whatever the server has not
  // yet noticed of its going.
  bool hasExited(std::int32_t pid) {
    const ProcessIdentity* identity = kernel_.identityOf(pid);
    return identity == nullptr || identity->exited;
  }
  bool claimsServer(const ClientClaim& client) const {
    return client.claimedPID && isServer(*client.claimedPID);
  }
  bool capturesThroughConnection(std::size_t i) const {
    return clients_[i].capture != Capture::none && !clients_[i].securePID;
  }

  std::optional<std::int32_t> claimFallback(const ClientClaim& client) const {
    if (client.claimedPID && *client.claimedPID > 0 && !isServer(*client.claimedPID)) {
      return client.claimedPID;
    }
    return std::nullopt;
  }

  std::size_t claimantsOf(std::int32_t pid) const {
    return static_cast<std::size_t>(
        std::count_if(viaConnection_.begin(), viaConnection_.end(),
                      [&](std::size_t i) { return clients_[i].claimedPID == pid; }));
  }

  // The claimed process holds a connection for every client that claims it.
  bool claimHolds(const ClientClaim& client, const std::vector<std::uint32_t>& connections) {
    if (!client.claimedPID || *client.claimedPID <= 0) return false;
    const std::vector<std::uint32_t>* held = kernel_.socketsHeldBy(*client.claimedPID);
    if (held == nullptr) return false;
    const auto count = static_cast<std::size_t>(std::count_if(
        held->begin(), held->end(), [&](std::uint32_t s) { return contains(connections, s); }));
    return count > 0 && count >= claimantsOf(*client.claimedPID);
  }

  void resolveThroughConnections() {
    const std::vector<std::uint32_t>* connections = kernel_.serverConnections();
    if (connections == nullptr) {
      for (std::size_t i : viaConnection_) {
        if (capturesThroughConnection(i)) pids_[i] = claimFallback(clients_[i]);
      }
      return;
    }
    // Every connection is some client's; when the clients that do not claim
    // the server's pid already account for all of them, those that do are
    // the server's own.
    const auto othersCount = static_cast<std::size_t>(
        std::count_if(viaConnection_.begin(), viaConnection_.end(),
                      [&](std::size_t i) { return !claimsServer(clients_[i]); }));
    const bool serverClaimsAreOwn = serverPID_ > 0 && connections->size() <= othersCount;

    bool unresolved = false;
    for (std::size_t i : viaConnection_) {
      if (!capturesThroughConnection(i)) continue;
      if (claimsServer(clients_[i])) {
        unresolved |= !serverClaimsAreOwn;
      } else if (claimHolds(clients_[i], *connections)) {
        pids_[i] = clients_[i].claimedPID;
      } else {
        unresolved = true;
      }
    }
    if (!unresolved) return;

    const PIDs matched = matchConnections(*connections);
    for (std::size_t i : viaConnection_) {
      if (!capturesThroughConnection(i) || (claimsServer(clients_[i]) && serverClaimsAreOwn)) {
        continue;
      }
      pids_[i] = matched[i] ? matched[i] : claimFallback(clients_[i]);
    }
  }

  std::uint64_t startOf(std::int32_t pid) {
    const ProcessIdentity* identity = kernel_.identityOf(pid);
    return identity != nullptr ? identity->startTime : std::numeric_limits<std::uint64_t>::max();
  }

  // The order in which to look for holders: the claimed processes, which
  // hold most connections, then the others from the newest pid down, since
  // a client that claims nothing true has most often just started. Only
  // the time to find them depends on it.
  std::vector<std::int32_t> searchOrder() {
    std::vector<std::int32_t> claimed;
    for (const std::size_t i : viaConnection_) {
      if (clients_[i].claimedPID && *clients_[i].claimedPID > 0) {
        claimed.push_back(*clients_[i].claimedPID);
      }
    }
    std::sort(claimed.begin(), claimed.end());
    claimed.erase(std::unique(claimed.begin(), claimed.end()), claimed.end());
    std::vector<std::int32_t> order = claimed;
    std::vector<std::int32_t> all = kernel_.processIDs();
    for (auto pid = all.rbegin(); pid != all.rend(); ++pid) {
      if (!std::binary_search(claimed.begin(), claimed.end(), *pid)) order.push_back(*pid);
    }
    return order;
  }

  // Who holds each connection, from every fd table micwho may read; the
  // search stops once every connection has a holder.
  std::vector<Connection> holdersOf(const std::vector<std::uint32_t>& inodes) {
    std::vector<Connection> connections(inodes.size());
    std::size_t unheld = inodes.size();
    for (const std::int32_t pid : searchOrder()) {
      if (unheld == 0) break;
      if (isServer(pid)) continue;
      const std::vector<std::uint32_t>* held = kernel_.socketsHeldBy(pid);
      if (held == nullptr) continue;
      for (const std::uint32_t socket : *held) {
        const auto at = std::lower_bound(inodes.begin(), inodes.end(), socket);
        if (at == inodes.end() || *at != socket) continue;
        Connection& connection = connections[static_cast<std::size_t>(at - inodes.begin())];
        if (connection.holders.empty()) --unheld;
        connection.holders.push_back(pid);
      }
    }
    const auto byStart = [this](std::int32_t a, std::int32_t b) {
      const std::uint64_t startA = startOf(a);
      const std::uint64_t startB = startOf(b);
      return startA != startB ? startA < startB : a < b;
    };
    std::erase_if(connections, [](const Connection& c) { return c.holders.empty(); });
    for (Connection& connection : connections) {
      std::sort(connection.holders.begin(), connection.holders.end(), byStart);
    }
    std::sort(connections.begin(), connections.end(),
              [&](const Connection& a, const Connection& b) {
                return byStart(a.holders.front(), b.holders.front());
              });
    return connections;
  }

  PIDs matchConnections(const std::vector<std::uint32_t>& inodes) {
    std::vector<Connection> connections = holdersOf(inodes);
    PIDs matched(clients_.size());
    const auto round = [&](auto fits) {
      for (const std::size_t i : viaConnection_) {
        if (matched[i]) continue;
        for (Connection& connection : connections) {
          if (connection.taken) continue;
          const auto holder =
              std::find_if(connection.holders.begin(), connection.holders.end(),
                           [&](std::int32_t pid) { return fits(clients_[i], pid); });
          if (holder == connection.holders.end()) continue;
          connection.taken = true;
          matched[i] = *holder;
          break;
        }
      }
    };
    round(
        [](const ClientClaim& client, std::int32_t holder) { return client.claimedPID == holder; });
    round([this](const ClientClaim& client, std::int32_t holder) {
      const ProcessIdentity* identity = kernel_.identityOf(holder);
      return client.claimedPID && identity != nullptr && identity->namespacePIDs.size() > 1 &&
             std::find(identity->namespacePIDs.begin() + 1, identity->namespacePIDs.end(),
                       *client.claimedPID) != identity->namespacePIDs.end();
    });
    round([this](const ClientClaim& client, std::int32_t holder) {
      const ProcessIdentity* identity = kernel_.identityOf(holder);
      return client.claimedBinary && identity != nullptr &&
             identity->executableName == *client.claimedBinary;
    });
    // What is left, the kernel cannot tell apart. A capturing client goes
    // first, so that a recorder is never left without its connection to a
    // client that records nothing.
    for (const bool capturing : {true, false}) {
      for (const bool serverClaim : {false, true}) {
        round([&](const ClientClaim& client, std::int32_t) {
          return (client.capture != Capture::none) == capturing &&
                 claimsServer(client) == serverClaim;
        });
      }
    }
    return matched;
  }

  // Whether pid holds the far end of a connection that the pulse server made
  // itself: PipeWire's daemon, whose own streams PipeWire lists as those of a
  // client that talks to it directly.
  bool servesPulseServer(const ClientClaim& client, std::int32_t pid) {
    if (serverPID_ <= 0) return client.saysItIsDaemon;
    const ServerPeers::Key peer{pid, startOf(pid)};
    const ServerPeers::Key server{serverPID_, startOf(serverPID_)};
    if (peers_.knows(peer, server)) return true;
    const std::vector<std::uint32_t>* serverSockets = kernel_.socketsHeldBy(serverPID_);
    const std::vector<std::uint32_t>* held = kernel_.socketsHeldBy(pid);
    if (serverSockets == nullptr || held == nullptr) return client.saysItIsDaemon;
    const bool serves =
        std::any_of(serverSockets->begin(), serverSockets->end(), [&](std::uint32_t inode) {
          const UnixSocket* own = kernel_.unixSocket(inode);
          // The server's end of a connection it accepted carries its listener's
          // name; of one it made, none, while the far end carries the name.
          if (own == nullptr || !own->name.empty() || own->peer == 0) return false;
          const UnixSocket* far = kernel_.unixSocket(own->peer);
          return far != nullptr && !far->name.empty() &&
                 std::find(held->begin(), held->end(), own->peer) != held->end();
        });
    if (serves) peers_.learn(peer, server);
    return serves;
  }

  const std::vector<ClientClaim>& clients_;
  std::int32_t serverPID_;
  KernelFacts& kernel_;
  ServerPeers& peers_;
  PIDs pids_;
  std::vector<std::size_t> viaConnection_;  // by client index
};

}  // namespace

bool ServerPeers::knows(const Key& peer, const Key& server) const {
  return std::find(known_.begin(), known_.end(), std::pair(peer, server)) != known_.end();
}

void ServerPeers::learn(const Key& peer, const Key& server) {
  if (!knows(peer, server)) known_.emplace_back(peer, server);
}

std::vector<std::optional<std::int32_t>> attributeProcesses(const std::vector<ClientClaim>& clients,
                                                            std::int32_t serverPID,
                                                            KernelFacts& kernel,
                                                            ServerPeers& peers) {
  return Attribution(clients, serverPID, kernel, peers).run();
}

}  // namespace micwho::platform::pulse
