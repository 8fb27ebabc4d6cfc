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

using Capturers = std::vector<Capturer>;

// Weights of evidence, each worth more than any number of the kinds below it
// (there are fewer than 1024 clients and connections).
constexpr std::int64_t kConnectedEvidence = 1;         // the server says it has a connection
constexpr std::int64_t kBinaryEvidence = 1LL << 10;    // claimed binary is the executable
constexpr std::int64_t kAppIDEvidence = 1LL << 20;     // application.id is the sandbox's
constexpr std::int64_t kInnerPIDEvidence = 1LL << 30;  // claim is its pid inside its namespace
constexpr std::int64_t kPIDEvidence =
    1LL << 40;  // claim is its pid, or the server's sandbox record matches

// What both paths read of one scan.
struct Scan {
  const std::vector<ClientClaim>& clients;
  KernelFacts& kernel;
  std::int32_t server = 0;             // the pulse server, 0 where it is not found
  std::set<std::int32_t> claimedPIDs;  // the pids that listed clients claim, each once

  bool isServer(std::int32_t pid) const { return server > 0 && pid == server; }

  // A process that has ended records nothing, whatever the server has not
  // yet noticed of its going.
  bool hasExited(std::int32_t pid) const {
    const ProcessIdentity* identity = kernel.identityOf(pid);
    return identity == nullptr || identity->exited;
  }
};

std::set<std::int32_t> claimedPIDsOf(const std::vector<ClientClaim>& clients) {
  std::set<std::int32_t> pids;
  for (const ClientClaim& client : clients) {
    if (client.claimedPID) pids.insert(*client.claimedPID);
  }
  return pids;
}

// Who holds the connections, the pulse server's and the daemon's alike, with
// one pass over the fd tables at most in a scan.
class HolderSearch {
 public:
  explicit HolderSearch(const Scan& scan) : scan_(scan) {}

  // The server's connections: a pass made after this looks for all their
  // client ends at once.
  void lookFor(const std::vector<ServerConnection>& connections) { wanted_ = &connections; }

  // Who holds a connection's client end: holdersOf (socket_holders.h), the
  // server passed over, where the kernel names the connection's maker; where
  // it names none (it refuses the copies), each process that a client claims
  // to be and whose own fd table holds it, else the same. A claim alone
  // confirms nothing: only the table it names does. Where no table micwho
  // may read holds it, those that may hold it (hiddenHoldersOf).
  std::vector<std::int32_t> holdersOf(const ServerConnection& connection) {
    if (connection.clientEnd == 0) return {};
    if (!connection.connector) {
      std::vector<std::int32_t> claimed = claimedHoldersOf(connection.clientEnd);
      if (!claimed.empty()) return claimed;
    }
    std::vector<std::int32_t> holders = platform::holdersOf(
        scan_.kernel, connection, [this](std::int32_t pid) { return scan_.isServer(pid); },
        [this](std::uint32_t inode) { return everyHolderOf(inode); });
    if (!holders.empty()) return holders;
    guessed_.insert(connection.clientEnd);
    return hiddenHoldersOf(connection);
  }

  // Whether a client end is held, as far as micwho can tell, only by a
  // process that hides its fd table.
  bool guessed(std::uint32_t clientEnd) const { return guessed_.count(clientEnd) != 0; }

 private:
  std::vector<std::int32_t> claimedHoldersOf(std::uint32_t clientEnd) {
    std::vector<std::int32_t> holders;
    for (const std::int32_t pid : scan_.claimedPIDs) {
      if (pid <= 0 || scan_.isServer(pid)) continue;
      const std::vector<std::uint32_t>* held = scan_.kernel.socketsHeldBy(pid);
      if (held != nullptr && std::find(held->begin(), held->end(), clientEnd) != held->end()) {
        holders.push_back(pid);
      }
    }
    return holders;
  }

  // One pass over every fd table micwho may read, for the client ends of all
  // the server's connections at once; the processes whose tables it may not
  // read are kept aside.
  std::vector<std::int32_t> everyHolderOf(std::uint32_t inode) {
    if (!everyHolder_) {
      std::vector<std::uint32_t> wanted;
      if (wanted_ != nullptr) wanted = clientEndsOf(*wanted_);
      wanted.push_back(inode);
      SocketHolders pass = socketHolders(scan_.kernel, wanted,
                                         [this](std::int32_t pid) { return scan_.isServer(pid); });
      everyHolder_ = std::move(pass.byInode);
      hidden_ = std::move(pass.hidden);
    } else if (everyHolder_->count(inode) == 0 &&
               std::find(searched_.begin(), searched_.end(), inode) == searched_.end()) {
      // A socket the pass was not looking for: another server's connection,
      // or one of this server's asked for before the pass knew them.
      searched_.push_back(inode);
      for (const std::int32_t pid : scan_.kernel.processIDs()) {
        if (!scan_.isServer(pid) && scan_.kernel.holdsAnyOf(pid, {inode}) == Holding::holds) {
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
      const ProcessIdentity* identity = scan_.kernel.identityOf(pid);
      if (identity == nullptr || identity->exited ||
          (connection.clientUID && identity->uid != *connection.clientUID)) {
        continue;
      }
      mayHold.push_back(pid);
    }
    return mayHold;
  }

  const Scan& scan_;
  const std::vector<ServerConnection>* wanted_ = nullptr;
  std::optional<std::map<std::uint32_t, std::vector<std::int32_t>>> everyHolder_;
  std::vector<std::uint32_t> searched_;  // inodes looked for after the pass
  std::vector<std::int32_t> hidden_;     // processes whose fd tables micwho may not read
  std::set<std::uint32_t> guessed_;      // client ends held by one of the hidden processes
};

// What the attribution answers, client by client.
struct Attribution {
  std::vector<Capturers> found;
  std::set<std::size_t> unheld;  // capturing clients that no connection in sight accounts for
  // Capturing clients whose audio leaves through the server: no process on
  // this machine holds their connection.
  std::set<std::size_t> leavesThroughServer;
};

// --- A client that talks to PipeWire itself, and the daemon's connections.

// The connections of PipeWire's daemon; null where it is not known or hides
// its fd table.
const std::vector<ServerConnection>* daemonConnections(KernelFacts& kernel, std::int32_t daemon) {
  return daemon > 0 ? kernel.connectionsAcceptedBy(daemon) : nullptr;
}

// A client's own recording stream is never the daemon's. Where no graph
// named the daemon, the process that serves the pulse server is it.
bool isDaemonsOwn(const ClientClaim& client, std::int32_t daemon, KernelFacts& kernel,
                  ServerPeers& peers) {
  if (client.capture == Capture::ownStream || !client.securePID) return false;
  return daemon > 0 ? *client.securePID == daemon
                    : servesPulseServer(*client.securePID, kernel, peers);
}

// Whether pid is the process behind a listed client by PipeWire's record,
// or the pulse server, whose own clients the list names otherwise.
bool isListedProcess(std::int32_t pid, const Scan& scan) {
  return scan.isServer(pid) || std::any_of(scan.clients.begin(), scan.clients.end(),
                                           [&](const auto& c) { return c.securePID == pid; });
}

// A client that talks to PipeWire itself is the process PipeWire took from
// the kernel for its connection, while it is that process: the daemon's
// connections record who made each, and whether that process has gone since
// (its pid may then name another), and its fd table whether it still holds
// what it made. Otherwise, those that hold the connection now. Where the
// daemon's connections are not known, PipeWire's record stands while that
// process lives. Where none of them names that process its maker: with
// makers on record, one that has gone made none that live; without (the
// kernel refuses the copies), the record stands while the process lives,
// unless its fd table shows it holds no connection to the daemon. Else its
// connection is one that no listed client's process holds, and whoever holds
// such a one is reported.
Capturers nativeProcesses(const ClientClaim& client, const std::vector<ServerConnection>* daemons,
                          const Scan& scan, HolderSearch& search) {
  const std::int32_t pid = *client.securePID;
  if (pid <= 0) return {};
  const Capturer itself{pid, client.state};
  if (daemons == nullptr) return scan.hasExited(pid) ? Capturers{} : Capturers{itself};
  Capturers found;
  bool made = false;
  bool stillItsMaker = false;
  for (const ServerConnection& connection : *daemons) {
    if (connection.connector != pid) continue;
    made = true;
    // A living maker whose fd table shows it holds none of what it made is
    // not named: where no pidfd tells (kernels before 6.5), the process by
    // that pid may be another that took it. One that hides its table may
    // still be the maker.
    stillItsMaker =
        stillItsMaker || (!connection.connectorGone &&
                          scan.kernel.holdsAnyOf(pid, {connection.clientEnd}) != Holding::holdsNot);
    for (const std::int32_t holder : search.holdersOf(connection)) {
      found.push_back({holder, nullptr});
    }
  }
  if (stillItsMaker) found.push_back(itself);
  if (made) return found;
  // With makers on record, a gone process made none of the connections
  // that live; without, the one it made may live on in another's hands.
  const bool makersOnRecord =
      std::any_of(daemons->begin(), daemons->end(),
                  [](const ServerConnection& connection) { return connection.connector; });
  if (scan.hasExited(pid)) {
    if (makersOnRecord) return {};
  } else if (scan.kernel.holdsAnyOf(pid, clientEndsOf(*daemons)) != Holding::holdsNot) {
    return {itself};
  }
  for (const ServerConnection& connection : *daemons) {
    // The pulse server's own connections to the daemon, which no walk of
    // the fd tables looks for.
    if (scan.server > 0 &&
        scan.kernel.holdsAnyOf(scan.server, {connection.clientEnd}) == Holding::holds) {
      continue;
    }
    const std::vector<std::int32_t> holders = search.holdersOf(connection);
    if (std::none_of(holders.begin(), holders.end(), [&](std::int32_t holder) {
          return isListedProcess(holder, scan) || holder == ::getpid();
        })) {
      for (const std::int32_t holder : holders) found.push_back({holder, nullptr});
    }
  }
  return found;
}

// --- The pulse protocol's clients, paired with the server's connections.

// Where the kernel names no process for a client, its claim stands unless
// the kernel rules it out: the server, a process that has ended, or one
// whose fd table micwho may read and that holds none of the server's
// `connections`, where they are known.
Capturers claimedProcess(const ClientClaim& client, const Scan& scan,
                         const std::vector<ServerConnection>* connections) {
  if (!client.claimedPID || *client.claimedPID <= 0 || scan.isServer(*client.claimedPID)) {
    return {};
  }
  const std::int32_t pid = *client.claimedPID;
  if (scan.hasExited(pid)) return {};
  if (connections != nullptr &&
      scan.kernel.holdsAnyOf(pid, clientEndsOf(*connections)) == Holding::holdsNot) {
    return {};
  }
  return {{pid, client.state}};
}

// The processes that stand for a connection when pairing: the one that
// made it where the kernel says, else those that hold it.
std::vector<std::int32_t> evidenceProcesses(const ServerConnection& connection,
                                            HolderSearch& search) {
  if (connection.connector) return {*connection.connector};
  return search.holdersOf(connection);
}

std::int64_t evidence(const ClientClaim& client, std::int32_t pid, const Scan& scan) {
  std::int64_t weight = client.claimedPID == pid ? kPIDEvidence : 0;
  // A process that some client names by its pid needs no finer look: no
  // finer evidence outweighs that.
  if (scan.claimedPIDs.count(pid) != 0) return weight;
  const ProcessIdentity* identity = scan.kernel.identityOf(pid);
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
    const std::optional<std::string> sandbox = scan.kernel.sandboxApplicationID(pid);
    if (sandbox && client.portalAppID == sandbox) weight += kPIDEvidence;
    if (sandbox && client.applicationID == sandbox) weight += kAppIDEvidence;
  }
  return weight;
}

std::int64_t evidence(const ClientClaim& client, const ServerConnection& connection,
                      const Scan& scan, HolderSearch& search) {
  std::int64_t best = 0;
  for (const std::int32_t pid : evidenceProcesses(connection, search)) {
    best = std::max(best, evidence(client, pid, scan));
  }
  return best;
}

// The weight of each pairing of a client (rows, indices into the clients)
// with a connection. Every client may go without a connection, and every
// connection without a listed client: one that has just connected, which the
// server lists a moment later, or one of a protocol that makes no client.
std::vector<std::vector<std::int64_t>> pairingWeights(
    const std::vector<std::size_t>& rows, const std::vector<ServerConnection>& connections,
    const SimpleProtocolListeners& simpleProtocol, const Scan& scan, HolderSearch& search) {
  const std::size_t size = rows.size() + connections.size();
  std::vector<std::vector<std::int64_t>> weights(size, std::vector<std::int64_t>(size, 0));
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const ClientClaim& client = scan.clients[rows[r]];
    for (std::size_t k = 0; k < size; ++k) {
      if (k >= connections.size()) {
        // No connection of its own: what the server says of the pulse
        // server's own clients.
        weights[r][k] = client.connected ? 0 : kConnectedEvidence;
      } else if (client.connected) {
        weights[r][k] = evidence(client, connections[k], scan, search) + kConnectedEvidence;
      } else {
        // The pulse server's own stream may send what it records to a
        // connection of the simple protocol as well as to none; never to
        // another, which the native protocol lists as a client.
        weights[r][k] = evidence(client, connections[k], scan, search) +
                        (simpleProtocol.accepted(connections[k]) ? kConnectedEvidence : 0);
      }
    }
  }
  return weights;
}

// The processes behind client i, paired with the connections `paired`
// (indices into `connections`, those beyond it being none).
void attributePaired(std::size_t i, const std::vector<std::size_t>& paired,
                     const std::vector<ServerConnection>& connections, const Scan& scan,
                     HolderSearch& search, Attribution& out) {
  const ClientClaim& client = scan.clients[i];
  std::vector<std::size_t> real;
  for (const std::size_t k : paired) {
    if (k < connections.size()) real.push_back(k);
  }
  // It may have a connection that no process micwho sees holds.
  if (client.connected && real.size() != paired.size()) out.unheld.insert(i);
  if (real.empty()) {
    out.found[i] = claimedProcess(client, scan, &connections);
    return;
  }
  // The client's words describe a process only when every connection it
  // may have was made by that one process, as the kernel says.
  std::set<std::vector<std::int32_t>> makers;
  bool known = true;
  for (const std::size_t k : real) {
    makers.insert(evidenceProcesses(connections[k], search));
    known = known && !search.guessed(connections[k].clientEnd);
  }
  const bool certain =
      known && real.size() == paired.size() && makers.size() == 1 && makers.begin()->size() == 1;
  for (const std::size_t k : real) {
    const ServerConnection& connection = connections[k];
    // A unix connection whose client end is closed is on its way out.
    if (connection.clientEnd == 0 && !connection.overTCP) continue;
    const std::vector<std::int32_t> holders = search.holdersOf(connection);
    // No process on this machine holds it (a client on another machine):
    // the audio leaves through the server.
    if (holders.empty()) out.leavesThroughServer.insert(i);
    // Held by nobody micwho sees, or by one that hides its fd table.
    if (search.guessed(connection.clientEnd)) out.unheld.insert(i);
    for (const std::int32_t holder : holders) {
      const bool described = certain && holder == makers.begin()->front();
      out.found[i].push_back({holder, described ? client.state : nullptr});
    }
  }
}

void pairWithConnections(const SimpleProtocolListeners& simpleProtocol, const Scan& scan,
                         HolderSearch& search, Attribution& out) {
  std::vector<std::size_t> rows;
  for (std::size_t i = 0; i < scan.clients.size(); ++i) {
    if (!scan.clients[i].securePID) rows.push_back(i);
  }
  const std::vector<ServerConnection>* connections = scan.kernel.serverConnections();
  if (connections == nullptr) {
    // No connection can be known: a claim that the kernel does not refute
    // stands, and a recorder without one is still no recorder hidden.
    for (const std::size_t i : rows) {
      const ClientClaim& client = scan.clients[i];
      if (client.capture == Capture::none) continue;
      out.found[i] = claimedProcess(client, scan, nullptr);
      if (client.connected) out.unheld.insert(i);
      if (out.found[i].empty() && client.connected) out.leavesThroughServer.insert(i);
    }
    return;
  }
  search.lookFor(*connections);
  const std::vector<std::vector<std::size_t>> partners =
      optimalPartners(pairingWeights(rows, *connections, simpleProtocol, scan, search));
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (scan.clients[rows[r]].capture == Capture::none) continue;
    attributePaired(rows[r], partners[r], *connections, scan, search, out);
  }
}

// Each process once, ascending, without the server and those that have
// ended; described where any of its entries is.
Capturers livingProcesses(const Capturers& found, const Scan& scan) {
  Capturers kept;
  for (const Capturer& process : found) {
    if (process.pid <= 0 || scan.isServer(process.pid) || scan.hasExited(process.pid)) continue;
    const auto same =
        std::find_if(kept.begin(), kept.end(), [&](const auto& k) { return k.pid == process.pid; });
    if (same == kept.end()) {
      kept.push_back(process);
    } else if (same->describedBy == nullptr) {
      same->describedBy = process.describedBy;
    }
  }
  std::sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.pid < b.pid; });
  return kept;
}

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
    serves = kernel.holdsAnyOf(pid, listenersEnds) == Holding::holds;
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

std::vector<std::vector<Capturer>> attributeProcesses(const std::vector<ClientClaim>& clients,
                                                      KernelFacts& kernel, ServerPeers& peers,
                                                      const SimpleProtocolListeners& simpleProtocol,
                                                      std::int32_t daemon,
                                                      std::set<std::size_t>* unheld) {
  Attribution out{std::vector<Capturers>(clients.size()), {}, {}};
  if (std::none_of(clients.begin(), clients.end(),
                   [](const auto& c) { return c.capture != Capture::none; })) {
    return out.found;
  }
  const Scan scan{clients, kernel, kernel.serverPID(), claimedPIDsOf(clients)};
  HolderSearch search(scan);
  bool throughConnections = false;
  for (std::size_t i = 0; i < clients.size(); ++i) {
    if (clients[i].capture == Capture::none) continue;
    if (!clients[i].securePID) {
      throughConnections = true;
      continue;
    }
    // PipeWire's daemon lists its own filters' nodes under a client of its
    // own, which is no process of a recorder's.
    if (isDaemonsOwn(clients[i], daemon, kernel, peers)) continue;
    const std::vector<ServerConnection>* daemons = daemonConnections(kernel, daemon);
    out.found[i] = nativeProcesses(clients[i], daemons, scan, search);
    // Without the daemon's connections, PipeWire's record alone names it.
    if (daemons == nullptr) out.unheld.insert(i);
  }
  if (throughConnections) pairWithConnections(simpleProtocol, scan, search, out);
  for (std::size_t i = 0; i < clients.size(); ++i) {
    out.found[i] = livingProcesses(out.found[i], scan);
    // The audio of a client on another machine leaves through the server,
    // while there is one: a scan that read what a server said just before
    // it ended reports no server that has gone.
    if (out.leavesThroughServer.count(i) != 0 && scan.server > 0 && !scan.hasExited(scan.server)) {
      out.found[i].push_back({scan.server, nullptr});
    }
  }
  if (unheld != nullptr) *unheld = std::move(out.unheld);
  return out.found;
}

}  // namespace micwho::platform::pulse
