#include "platform/pulse/client_attribution.h"

#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "platform/linux/socket_holders.h"
#include "platform/pulse/optimal_assignment.h"

namespace micwho::platform::pulse {
namespace {

using Processes = std::vector<AttributedProcess>;

std::vector<std::uint32_t> clientEndsOf(const std::vector<ServerConnection>& connections) {
  std::vector<std::uint32_t> ends;
  for (const ServerConnection& connection : connections) {
    if (connection.clientEnd != 0) ends.push_back(connection.clientEnd);
  }
  return ends;
}

// Weights of evidence, each worth more than any number of the kinds below it
// (there are fewer than 1024 clients and connections).
constexpr std::int64_t kConnectedEvidence = 1;         // the server says it has a connection
constexpr std::int64_t kBinaryEvidence = 1LL << 10;    // claimed binary is the executable
constexpr std::int64_t kAppIDEvidence = 1LL << 20;     // application.id is the sandbox's
constexpr std::int64_t kInnerPIDEvidence = 1LL << 30;  // claim is its pid inside its namespace
constexpr std::int64_t kPIDEvidence =
    1LL << 40;  // claim is its pid, or the server's sandbox record matches

class Attribution {
 public:
  Attribution(const std::vector<ClientClaim>& clients, KernelFacts& kernel, ServerPeers& peers,
              const SimpleProtocolListeners& simpleProtocol, std::int32_t daemon)
      : clients_(clients),
        kernel_(kernel),
        peers_(peers),
        simpleProtocol_(simpleProtocol),
        daemon_(daemon),
        found_(clients.size()) {}

  std::vector<Processes> run(std::set<std::size_t>* unheld) {
    const bool anyCapture = std::any_of(clients_.begin(), clients_.end(),
                                        [](const auto& c) { return c.capture != Capture::none; });
    if (!anyCapture) return found_;
    server_ = kernel_.serverPID();
    bool throughConnections = false;
    for (std::size_t i = 0; i < clients_.size(); ++i) {
      if (clients_[i].capture == Capture::none) continue;
      if (clients_[i].securePID) {
        // PipeWire's daemon lists its own filters' nodes under a client of
        // its own, which is no process of a recorder's.
        if (!isDaemonsOwn(clients_[i])) {
          found_[i] = nativeProcesses(clients_[i]);
          // Without the daemon's connections, PipeWire's record alone names it.
          if (daemonConnections() == nullptr) unheld_.insert(i);
        }
      } else {
        throughConnections = true;
      }
    }
    if (throughConnections) pairWithConnections();
    for (std::size_t i = 0; i < clients_.size(); ++i) {
      keepLivingProcesses(i);
      // The audio of a client on another machine leaves through the server,
      // while there is one: a scan that read what a server said just before
      // it ended reports no server that has gone.
      if (leavesThroughServer_.count(i) != 0 && server_ > 0 && !hasExited(server_)) {
        found_[i].push_back({server_, false});
      }
    }
    if (unheld != nullptr) *unheld = std::move(unheld_);
    return found_;
  }

 private:
  bool isServer(std::int32_t pid) const { return server_ > 0 && pid == server_; }

  // A client's own recording stream is never the daemon's. Where no graph
  // named the daemon, the process that serves the pulse server is it.
  bool isDaemonsOwn(const ClientClaim& client) {
    if (client.capture == Capture::ownStream || !client.securePID) return false;
    return daemon_ > 0 ? *client.securePID == daemon_ : servesPulseServer(*client.securePID);
  }

  // A process that has ended records nothing, whatever the server has not
  // yet noticed of its going.
  bool hasExited(std::int32_t pid) {
    const ProcessIdentity* identity = kernel_.identityOf(pid);
    return identity == nullptr || identity->exited;
  }

  void keepLivingProcesses(std::size_t i) {
    Processes kept;
    for (const AttributedProcess& process : found_[i]) {
      if (process.pid <= 0 || isServer(process.pid) || hasExited(process.pid)) continue;
      const auto same = std::find_if(kept.begin(), kept.end(),
                                     [&](const auto& k) { return k.pid == process.pid; });
      if (same == kept.end()) {
        kept.push_back(process);
      } else {
        same->described = same->described || process.described;
      }
    }
    std::sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.pid < b.pid; });
    found_[i] = std::move(kept);
  }

  // A client that talks to PipeWire itself is the process PipeWire took
  // from the kernel for its connection, while it is that process: the
  // daemon's connections record who made each, and whether that process has
  // gone since (its pid may then name another), and its fd table whether it
  // still holds what it made. Otherwise, those that hold the connection now.
  // Where no connection of the daemon's names its maker (the kernel refuses
  // copies), PipeWire's record stands while that process lives, unless its
  // fd table shows it holds no connection to the daemon, or it has gone:
  // then its connection is one that no listed client's process holds, and
  // those who hold such a one are reported.
  Processes nativeProcesses(const ClientClaim& client) {
    const std::int32_t pid = *client.securePID;
    if (pid <= 0) return {};
    Processes found;
    bool made = false;
    bool stillItsMaker = false;
    const std::vector<ServerConnection>* daemons = daemonConnections();
    if (daemons == nullptr) return hasExited(pid) ? Processes{} : Processes{{pid, true}};
    for (const ServerConnection& connection : *daemons) {
      if (connection.connector != pid) continue;
      made = true;
      // A living maker whose fd table shows it holds none of what it made is
      // not named: where no pidfd tells (kernels before 6.5), the process by
      // that pid may be another that took it.
      stillItsMaker =
          stillItsMaker || (!connection.connectorGone &&
                            kernel_.holdsAnyOf(pid, {connection.clientEnd}).value_or(true));
      for (const std::int32_t holder : holdersOf(connection)) found.push_back({holder, false});
    }
    if (stillItsMaker) found.push_back({pid, true});
    if (made) return found;
    // With makers on record, a gone process made none of the connections
    // that live; without, the one it made may live on in another's hands.
    const bool makersOnRecord =
        std::any_of(daemons->begin(), daemons->end(),
                    [](const ServerConnection& connection) { return connection.connector; });
    if (hasExited(pid)) {
      if (makersOnRecord) return {};
    } else if (kernel_.holdsAnyOf(pid, clientEndsOf(*daemons)).value_or(true)) {
      return {{pid, true}};
    }
    for (const ServerConnection& connection : *daemons) {
      // The pulse server's own connections to the daemon, which no walk of
      // the fd tables looks for.
      if (server_ > 0 && kernel_.holdsAnyOf(server_, {connection.clientEnd}).value_or(false)) {
        continue;
      }
      const std::vector<std::int32_t> holders = holdersOf(connection);
      if (std::none_of(holders.begin(), holders.end(), [&](std::int32_t holder) {
            return isListedProcess(holder) || holder == ::getpid();
          })) {
        for (const std::int32_t holder : holders) found.push_back({holder, false});
      }
    }
    return found;
  }

  // The connections of PipeWire's daemon; null where it is not known or
  // hides its fd table.
  const std::vector<ServerConnection>* daemonConnections() {
    return daemon_ > 0 ? kernel_.connectionsAcceptedBy(daemon_) : nullptr;
  }

  // Whether pid is the process behind a listed client by PipeWire's record,
  // or the pulse server, whose own clients the list names otherwise.
  bool isListedProcess(std::int32_t pid) const {
    return isServer(pid) || std::any_of(clients_.begin(), clients_.end(),
                                        [&](const auto& c) { return c.securePID == pid; });
  }

  // --- The pulse protocol's clients and the server's connections.

  void pairWithConnections() {
    std::vector<std::size_t> rows;
    for (std::size_t i = 0; i < clients_.size(); ++i) {
      if (!clients_[i].securePID) rows.push_back(i);
    }
    const std::vector<ServerConnection>* connections = kernel_.serverConnections();
    if (connections == nullptr) {
      // No connection can be known: a claim that the kernel does not refute
      // stands, and a recorder without one is still no recorder hidden.
      for (const std::size_t i : rows) {
        if (clients_[i].capture == Capture::none) continue;
        found_[i] = claimedProcess(clients_[i], {});
        if (clients_[i].connected) unheld_.insert(i);
        if (found_[i].empty() && clients_[i].connected) leavesThroughServer_.insert(i);
      }
      return;
    }
    connections_ = connections;
    // Every client may go without a connection, and every connection without
    // a listed client: one that has just connected, which the server lists a
    // moment later, or one of a protocol that makes no client.
    const std::size_t size = rows.size() + connections->size();
    std::vector<std::vector<std::int64_t>> weights(size, std::vector<std::int64_t>(size, 0));
    for (std::size_t r = 0; r < rows.size(); ++r) {
      const ClientClaim& client = clients_[rows[r]];
      for (std::size_t k = 0; k < size; ++k) {
        if (k >= connections->size()) {
          // No connection of its own: what the server says of the pulse
          // server's own clients.
          weights[r][k] = client.connected ? 0 : kConnectedEvidence;
        } else if (client.connected) {
          weights[r][k] = evidence(client, (*connections)[k]) + kConnectedEvidence;
        } else {
          // The pulse server's own stream may send what it records to a
          // connection of the simple protocol as well as to none; never to
          // another, which the native protocol lists as a client.
          weights[r][k] = evidence(client, (*connections)[k]) +
                          (simpleProtocol_.accepted((*connections)[k]) ? kConnectedEvidence : 0);
        }
      }
    }
    const std::vector<std::vector<std::size_t>> partners = optimalPartners(weights);
    for (std::size_t r = 0; r < rows.size(); ++r) {
      const std::size_t i = rows[r];
      if (clients_[i].capture == Capture::none) continue;
      std::vector<std::size_t> real;
      for (const std::size_t k : partners[r]) {
        if (k < connections->size()) real.push_back(k);
      }
      // It may have a connection that no process micwho sees holds.
      if (clients_[i].connected && real.size() != partners[r].size()) unheld_.insert(i);
      if (real.empty()) {
        found_[i] = claimedProcess(clients_[i], {});
        continue;
      }
      // The client's words describe a process only when every connection it
      // may have was made by that one process, as the kernel says.
      std::set<std::vector<std::int32_t>> makers;
      bool known = true;
      for (const std::size_t k : real) {
        makers.insert(evidenceProcesses((*connections)[k]));
        known = known && guessed_.count((*connections)[k].clientEnd) == 0;
      }
      const bool certain = known && real.size() == partners[r].size() && makers.size() == 1 &&
                           makers.begin()->size() == 1;
      for (const std::size_t k : real) {
        const ServerConnection& connection = (*connections)[k];
        // A unix connection whose client end is closed is on its way out.
        if (connection.clientEnd == 0 && !connection.overTCP) continue;
        const std::vector<std::int32_t> holders = holdersOf(connection);
        // No process on this machine holds it (a client on another machine):
        // the audio leaves through the server.
        if (holders.empty()) leavesThroughServer_.insert(i);
        // Held by nobody micwho sees, or by one that hides its fd table.
        if (guessed_.count(connection.clientEnd) != 0) unheld_.insert(i);
        for (const std::int32_t holder : holders) {
          found_[i].push_back({holder, certain && holder == makers.begin()->front()});
        }
      }
    }
  }

  // The processes that stand for a connection when pairing: the one that
  // made it where the kernel says, else those that hold it.
  std::vector<std::int32_t> evidenceProcesses(const ServerConnection& connection) {
    if (connection.connector) return {*connection.connector};
    return holdersOf(connection);
  }

  // The pids that listed clients claim, each once.
  const std::set<std::int32_t>& claimedPIDs() {
    if (!claimed_) {
      claimed_.emplace();
      for (const ClientClaim& client : clients_) {
        if (client.claimedPID) claimed_->insert(*client.claimedPID);
      }
    }
    return *claimed_;
  }

  bool claimedExactly(std::int32_t pid) { return claimedPIDs().count(pid) != 0; }

  std::int64_t evidence(const ClientClaim& client, const ServerConnection& connection) {
    std::int64_t best = 0;
    for (const std::int32_t pid : evidenceProcesses(connection)) {
      best = std::max(best, evidence(client, pid));
    }
    return best;
  }

  std::int64_t evidence(const ClientClaim& client, std::int32_t pid) {
    std::int64_t weight = client.claimedPID == pid ? kPIDEvidence : 0;
    // A process that some client names by its pid needs no finer look: no
    // finer evidence outweighs that.
    if (claimedExactly(pid)) return weight;
    const ProcessIdentity* identity = kernel_.identityOf(pid);
    if (identity == nullptr) return weight;
    const auto& pids = identity->namespacePIDs;
    if (client.claimedPID && pids.size() > 1 &&
        std::find(pids.begin() + 1, pids.end(), *client.claimedPID) != pids.end()) {
      weight += kInnerPIDEvidence;
    }
    if (client.claimedBinary && !identity->executableName.empty() &&
        *client.claimedBinary == identity->executableName) {
      weight += kBinaryEvidence;
    }
    if ((client.portalAppID || client.applicationID) && pids.size() > 1) {
      const std::optional<std::string> sandbox = kernel_.sandboxApplicationID(pid);
      if (sandbox && client.portalAppID == sandbox) weight += kPIDEvidence;
      if (sandbox && client.applicationID == sandbox) weight += kAppIDEvidence;
    }
    return weight;
  }

  // Who holds a connection's client end: the holders the kernel confirms,
  // where it confirms one; else every process whose fd table holds it,
  // however it came there (inherited, passed over a socket, copied), as a
  // search found them (in a watch, an earlier scan's, while one of them
  // still holds it where it did), and the process that made it while it
  // lives and hides its table. Where no table micwho may read holds it,
  // those that may hold it.
  std::vector<std::int32_t> holdersOf(const ServerConnection& connection) {
    if (connection.clientEnd == 0) return {};
    std::vector<std::int32_t> holders = confirmedHoldersOf(connection);
    if (!holders.empty()) return holders;
    holders = heldStill(kernel_, connection.clientEnd,
                        [this](std::int32_t pid) { return isServer(pid); });
    if (holders.empty()) holders = everyHolderOf(connection.clientEnd);
    if (connection.connector && !connection.connectorGone &&
        !kernel_.holdsAnyOf(*connection.connector, {connection.clientEnd})) {
      holders.push_back(*connection.connector);
    }
    if (!holders.empty()) return holders;
    guessed_.insert(connection.clientEnd);
    return hiddenHoldersOf(connection);
  }

  // The holders found without a search: the connection's maker while it runs
  // and its fd table holds the connection; where the kernel names no maker
  // (it refuses the copies), each process that a client claims to be and
  // whose own fd table holds it. A claim alone confirms nothing: only the
  // table it names does, and a claim that names a process without the
  // connection, or one that hides its table, leaves it to the search.
  std::vector<std::int32_t> confirmedHoldersOf(const ServerConnection& connection) {
    if (connection.connector) {
      if (makerHolds(kernel_, connection)) return {*connection.connector};
      return {};
    }
    std::vector<std::int32_t> holders;
    for (const std::int32_t pid : claimedPIDs()) {
      if (pid <= 0 || isServer(pid)) continue;
      const std::vector<std::uint32_t>* held = kernel_.socketsHeldBy(pid);
      if (held != nullptr &&
          std::find(held->begin(), held->end(), connection.clientEnd) != held->end()) {
        holders.push_back(pid);
      }
    }
    return holders;
  }

  // One pass over every fd table micwho may read, for the client ends of all
  // the server's connections at once, made only where a connection has no
  // confirmed holder; the processes whose tables it may not read are kept
  // aside.
  std::vector<std::int32_t> everyHolderOf(std::uint32_t inode) {
    if (!everyHolder_) {
      std::vector<std::uint32_t> wanted;
      if (connections_ != nullptr) wanted = clientEndsOf(*connections_);
      wanted.push_back(inode);
      SocketHolders pass =
          socketHolders(kernel_, wanted, [this](std::int32_t pid) { return isServer(pid); });
      everyHolder_ = std::move(pass.byInode);
      hidden_ = std::move(pass.hidden);
    } else if (everyHolder_->count(inode) == 0 &&
               std::find(searched_.begin(), searched_.end(), inode) == searched_.end()) {
      // A socket the pass was not looking for: another server's connection.
      searched_.push_back(inode);
      for (const std::int32_t pid : kernel_.processIDs()) {
        if (!isServer(pid) && kernel_.holdsAnyOf(pid, {inode}).value_or(false)) {
          (*everyHolder_)[inode].push_back(pid);
        }
      }
    }
    const auto found = everyHolder_->find(inode);
    return found == everyHolder_->end() ? std::vector<std::int32_t>{} : found->second;
  }

  // A connection that no table micwho may read holds is held by a process
  // that hides its table (one that is not dumpable, or another user's): of
  // those, every one that may be it, never the server, one that has ended,
  // or one of another user than the kernel records for the connection.
  std::vector<std::int32_t> hiddenHoldersOf(const ServerConnection& connection) {
    std::vector<std::int32_t> mayHold;
    for (const std::int32_t pid : hidden_) {
      const ProcessIdentity* identity = kernel_.identityOf(pid);
      if (identity == nullptr || identity->exited ||
          (connection.clientUID && identity->uid != *connection.clientUID)) {
        continue;
      }
      mayHold.push_back(pid);
    }
    return mayHold;
  }

  // Where the kernel names no process for a client, its claim stands unless
  // the kernel rules it out: the server, a process that has ended or is of
  // another user than the connection's, or one whose fd table micwho may
  // read and that holds no connection to the server.
  Processes claimedProcess(const ClientClaim& client, std::optional<std::uint32_t> uid) {
    if (!client.claimedPID || *client.claimedPID <= 0 || isServer(*client.claimedPID)) return {};
    const std::int32_t pid = *client.claimedPID;
    const ProcessIdentity* identity = kernel_.identityOf(pid);
    if (identity == nullptr || identity->exited || (uid && identity->uid != *uid)) return {};
    if (connections_ != nullptr &&
        !kernel_.holdsAnyOf(pid, clientEndsOf(*connections_)).value_or(true)) {
      return {};
    }
    return {{pid, true}};
  }

  bool servesPulseServer(std::int32_t pid) {
    return pulse::servesPulseServer(pid, kernel_, peers_);
  }

  const std::vector<ClientClaim>& clients_;
  KernelFacts& kernel_;
  ServerPeers& peers_;
  const SimpleProtocolListeners& simpleProtocol_;
  const std::int32_t daemon_;
  std::vector<Processes> found_;
  std::int32_t server_ = 0;
  const std::vector<ServerConnection>* connections_ = nullptr;
  std::optional<std::set<std::int32_t>> claimed_;
  std::set<std::size_t> leavesThroughServer_;
  std::optional<std::map<std::uint32_t, std::vector<std::int32_t>>> everyHolder_;
  std::vector<std::uint32_t> searched_;
  std::vector<std::int32_t> hidden_;  // processes whose fd tables micwho may not read
  std::set<std::uint32_t> guessed_;   // client ends held by one of the hidden processes
  std::set<std::size_t> unheld_;      // capturing clients that no connection in sight accounts for
};

}  // namespace

bool servesPulseServer(std::int32_t pid, KernelFacts& kernel, ServerPeers& peers) {
  const std::int32_t server = kernel.serverPID();
  if (server <= 0 || pid <= 0) return false;
  const ServerPeers::Key peer{pid, kernel.startTimeOf(pid)};
  const ServerPeers::Key serverKey{server, kernel.startTimeOf(server)};
  if (peers.knows(peer, serverKey)) return true;
  bool serves = false;
  if (const std::vector<std::uint32_t>* serverSockets = kernel.socketsHeldBy(server)) {
    // The server's end of a connection it accepted carries its listener's
    // name; of one it made, none, while the far end carries the name.
    std::vector<std::uint32_t> farEnds;
    for (const UnixSocket* own : kernel.unixSockets(*serverSockets)) {
      if (own != nullptr && own->name.empty() && own->peer != 0) farEnds.push_back(own->peer);
    }
    std::vector<std::uint32_t> listenersEnds;
    for (const UnixSocket* far : kernel.unixSockets(farEnds)) {
      if (far != nullptr && !far->name.empty()) listenersEnds.push_back(far->inode);
    }
    serves = kernel.holdsAnyOf(pid, listenersEnds).value_or(false);
  } else if (const std::vector<ServerConnection>* accepted = kernel.connectionsAcceptedBy(pid)) {
    // The server hides its table: pid's own connections say who made them.
    serves = std::any_of(accepted->begin(), accepted->end(),
                         [&](const ServerConnection& c) { return c.connector == server; });
  }
  if (serves) peers.learn(peer, serverKey);
  return serves;
}

bool ServerPeers::knows(const Key& peer, const Key& server) const {
  return std::find(known_.begin(), known_.end(), std::pair(peer, server)) != known_.end();
}

void ServerPeers::learn(const Key& peer, const Key& server) {
  if (!knows(peer, server)) known_.emplace_back(peer, server);
}

std::vector<std::vector<AttributedProcess>> attributeProcesses(
    const std::vector<ClientClaim>& clients, KernelFacts& kernel, ServerPeers& peers,
    const SimpleProtocolListeners& simpleProtocol, std::int32_t daemon,
    std::set<std::size_t>* unheld) {
  return Attribution(clients, kernel, peers, simpleProtocol, daemon).run(unheld);
}

}  // namespace micwho::platform::pulse
