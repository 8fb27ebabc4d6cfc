// What must hold of the attribution over any server state and any kernel
// facts, checked over thousands of generated ones: clients that claim the
// truth, lie, sit in sandboxes or say nothing, recording or idle; connections
// whose maker the kernel knows, has lost or never knew, handed to children,
// over TCP from here or elsewhere; fd tables micwho may not read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/pulse/client_attribution.h"
#include "tests/fake/scripted_kernel_facts.h"
#include "tests/unit/pulse/attributed_processes.h"

namespace micwho::platform::pulse {
namespace {

using micwho::testing::Attributed;
using micwho::testing::attributed;
using micwho::testing::Found;
using micwho::testing::ScriptedKernelFacts;

constexpr int kStates = 3000;
constexpr std::int32_t kServer = 700;
constexpr std::int32_t kNobody = 31337;  // no process has this pid
// Every TCP connection comes to the simple protocol's listener, which the pulse
// server's own clients may take.
constexpr std::uint16_t kSimpleProtocolPort = 4711;

class Random {
 public:
  explicit Random(std::uint32_t seed) : engine_(seed) {}
  // The engine's own numbers, reduced here, so that a seed gives the same
  // states with any standard library.
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(engine_() % n); }
  bool chance(int percent) { return below(100) < static_cast<std::size_t>(percent); }
  template <typename T>
  const T& pick(const std::vector<T>& from) {
    return from[below(from.size())];
  }
  std::mt19937& engine() { return engine_; }

 private:
  std::mt19937 engine_;
};

// One generated state, and what the generator knows that micwho must find
// out: which process truly stands behind each client.
struct World {
  std::vector<ClientClaim> clients;
  ScriptedKernelFacts kernel;
  // Per client: the processes that made or hold its connection, or its
  // native pid; empty for the server's own clients.
  std::vector<std::set<std::int32_t>> truth;
  // Per client: no process on this machine can be known for it.
  std::vector<bool> unknowable;
  // Every client claims its own process, and no two share one.
  bool honest = true;
  std::vector<std::int32_t> living;
  // Processes that hide their fd tables and may hold a connection whose
  // holder the kernel does not tell.
  std::set<std::int32_t> mayHoldHidden;
};

class Generator {
 public:
  explicit Generator(std::uint32_t seed) : random_(seed) {}

  World world() {
    World w;
    w.kernel.server = kServer;
    w.kernel.identities[kServer].startTime = 1;
    // A server that ended after micwho read what it said.
    w.kernel.identities[kServer].exited = random_.chance(3);
    w.kernel.knowsConnections = !random_.chance(5);
    if (!w.kernel.knowsConnections) w.honest = false;
    const std::size_t processes = 2 + random_.below(6);
    for (std::size_t p = 0; p < processes; ++p) {
      const std::int32_t pid = 1000 + 10 * static_cast<std::int32_t>(p);
      ProcessIdentity& identity = w.kernel.identities[pid];
      identity.startTime = 10 + random_.below(5);
      identity.uid = random_.chance(80) ? 1000 : 1001;
      identity.executableName = "exe" + std::to_string(random_.below(3));
      identity.namespacePIDs = {pid};
      if (random_.chance(25)) {
        // Sandboxed: its pid inside is small, and may be another's too.
        identity.namespacePIDs.push_back(2 + static_cast<std::int32_t>(random_.below(3)));
        if (random_.chance(60)) w.kernel.sandboxes[pid] = "org.example.App" + std::to_string(p);
      }
      w.kernel.held[pid];  // an fd table, empty so far
      if (random_.chance(15)) {
        w.kernel.held.erase(pid);
        w.kernel.otherUsers.insert(pid);
      }
      // A child that holds nothing of the server's, unless given a
      // connection below.
      if (random_.chance(30)) {
        w.kernel.children[pid] = {pid + 1};
        w.kernel.held[pid + 1];
        w.kernel.identities[pid + 1] = identity;
        w.kernel.identities[pid + 1].namespacePIDs = {pid + 1};
        w.living.push_back(pid + 1);
      }
      w.living.push_back(pid);
    }
    const std::size_t clients = 1 + random_.below(6);
    for (std::size_t c = 0; c < clients; ++c) addClient(w, random_.chance(50));
    return w;
  }

  void addClient(World& w, bool records) {
    ClientClaim client;
    client.index = 10 + static_cast<std::uint32_t>(w.clients.size());
    client.capture = records ? Capture::ownStream : Capture::none;
    std::set<std::int32_t> truth;
    bool unknowable = false;
    const std::size_t kind = random_.below(100);
    if (kind < 5) {
      // The pulse server's own client, with no connection of its own.
      client.connected = false;
      w.honest = false;
    } else if (kind < 15) {
      // A native PipeWire client: PipeWire's own record of its process.
      const std::int32_t pid = random_.pick(w.living);
      client.securePID = pid;
      truth = {pid};
    } else {
      const std::int32_t maker = random_.pick(w.living);
      if (!w.honest || std::any_of(w.truth.begin(), w.truth.end(),
                                   [&](const auto& t) { return t.count(maker) != 0; })) {
        w.honest = false;
      }
      truth = connect(w, maker, unknowable);
      claim(w, client, maker);
    }
    w.clients.push_back(client);
    w.truth.push_back(truth);
    w.unknowable.push_back(unknowable || !w.kernel.knowsConnections);
  }

  Random& random() { return random_; }

 private:
  // A connection that only a process with a hidden fd table holds may be
  // held by any of that user's hidden processes.
  static void mayBeHeldByHidden(World& w, std::int32_t maker) {
    const std::uint32_t uid = w.kernel.identities[maker].uid;
    for (const std::int32_t pid : w.kernel.otherUsers) {
      if (w.kernel.identities[pid].uid == uid) w.mayHoldHidden.insert(pid);
    }
  }

  // The client's connection, made by `maker`; what makes or holds it.
  std::set<std::int32_t> connect(World& w, std::int32_t maker, bool& unknowable) {
    ScriptedKernelFacts& k = w.kernel;
    const std::uint32_t inode = 100 + static_cast<std::uint32_t>(k.connections.size());
    const std::size_t how = random_.below(100);
    const bool hidden = k.otherUsers.count(maker) != 0;
    if (how < 8) {
      // From another machine: nothing here holds it.
      w.honest = false;
      unknowable = true;
      ServerConnection& remote = k.connection(inode, std::nullopt);
      remote.clientEnd = 0;
      remote.overTCP = true;
      remote.listenerPort = kSimpleProtocolPort;
      remote.clientUID = k.identities[maker].uid;
      return {};
    }
    if (how < 16) {
      // Over TCP from this machine, or unix with no maker on record: only
      // the fd tables tell who holds it.
      w.honest = false;
      ServerConnection& made = k.connection(inode, std::nullopt);
      made.overTCP = how < 12;
      made.listenerPort = made.overTCP ? kSimpleProtocolPort : 0;
      made.clientUID = k.identities[maker].uid;
      if (hidden) {
        unknowable = true;
        mayBeHeldByHidden(w, maker);
        return {};
      }
      k.held[maker].push_back(inode);
      return {maker};
    }
    if (how < 24 && k.children.count(maker) != 0) {
      // Made by a process that has ended since, having handed it to this one.
      w.honest = false;
      const std::int32_t gone = maker + 5;
      k.identities[gone].exited = true;
      ServerConnection& made = k.connection(inode, gone);
      made.connectorGone = true;
      made.clientUID = k.identities[maker].uid;
      // An ended process holds nothing.
      k.held.erase(gone);
      if (hidden) {
        unknowable = true;
        mayBeHeldByHidden(w, maker);
        return {};
      }
      k.held[maker].push_back(inode);
      return {maker};
    }
    std::set<std::int32_t> truth{maker};
    std::vector<std::int32_t> others;
    const auto child = k.children.find(maker);
    if (child != k.children.end() && random_.chance(50)) {
      others.push_back(child->second.front());
      truth.insert(child->second.front());
    }
    k.connection(inode, maker, others);
    return truth;
  }

  void claim(World& w, ClientClaim& client, std::int32_t maker) {
    const ProcessIdentity& identity = w.kernel.identities[maker];
    const std::size_t what = random_.below(100);
    if (what < 50) {
      client.claimedPID = maker;
    } else if (what < 65 && identity.namespacePIDs.size() > 1) {
      client.claimedPID = identity.namespacePIDs.back();
      w.honest = false;
    } else {
      w.honest = false;
      const std::vector<std::int32_t> lies{-5, 0, kServer, kNobody, random_.pick(w.living)};
      if (random_.chance(80)) client.claimedPID = random_.pick(lies);
    }
    if (random_.chance(40)) {
      client.claimedBinary =
          random_.chance(70) ? identity.executableName : "exe" + std::to_string(random_.below(3));
    }
    const auto sandbox = w.kernel.sandboxes.find(maker);
    if (sandbox != w.kernel.sandboxes.end() && random_.chance(60)) {
      std::string id = random_.chance(80) ? sandbox->second : "org.example.Other";
      if (random_.chance(50)) {
        client.portalAppID = id;
      } else {
        client.applicationID = id;
      }
    }
  }

  Random random_;
};

std::set<std::int32_t> pidsOf(const std::vector<Attributed>& processes) {
  std::set<std::int32_t> pids;
  for (const Attributed& process : processes) pids.insert(process.pid);
  return pids;
}

Found attribute(World w) {
  ServerPeers peers;
  return attributed(w.clients, w.kernel, peers, SimpleProtocolListeners{{kSimpleProtocolPort}, {}});
}

std::string describe(const World& w, const Found& found) {
  std::ostringstream out;
  if (!w.kernel.knowsConnections) out << "the server's connections cannot be known\n";
  for (std::size_t i = 0; i < w.clients.size(); ++i) {
    const ClientClaim& c = w.clients[i];
    out << "client " << c.index << (c.capture != Capture::none ? " recording" : " idle")
        << " claims " << (c.claimedPID ? std::to_string(*c.claimedPID) : "-") << " truth {";
    for (const std::int32_t pid : w.truth[i]) out << pid << ' ';
    out << "} found {";
    for (const std::int32_t pid : pidsOf(found[i])) out << pid << ' ';
    out << "}\n";
  }
  for (const auto& [pid, identity] : w.kernel.identities) {
    out << "process " << pid << (identity.exited ? " exited" : "")
        << (w.kernel.otherUsers.count(pid) != 0 ? " hidden" : "") << " uid " << identity.uid
        << " pids " << identity.namespacePIDs.size() << '\n';
  }
  for (const ServerConnection& c : w.kernel.connections) {
    out << "connection " << c.clientEnd << " by "
        << (c.connector ? std::to_string(*c.connector) : "-") << (c.connectorGone ? " gone" : "")
        << (c.overTCP ? " tcp" : "") << '\n';
  }
  return out.str();
}

// Each property over every generated state; the seed of the first state that
// breaks it is in the failure.
template <typename Check>
void forEveryState(Check check) {
  for (std::uint32_t seed = 1; seed <= kStates; ++seed) {
    Generator generator(seed);
    const World w = generator.world();
    if (!check(generator, w)) {
      ADD_FAILURE() << "seed " << seed << "\n" << describe(w, attribute(w));
      return;
    }
  }
}

bool records(const ClientClaim& client) { return client.capture != Capture::none; }

bool serverRuns(const World& w) { return !w.kernel.identities.at(kServer).exited; }

TEST(AttributionInvariants, ARecordingClientOnALiveConnectionIsAlwaysReported) {
  forEveryState([](Generator&, const World& w) {
    const Found found = attribute(w);
    for (std::size_t i = 0; i < w.clients.size(); ++i) {
      // A server that has ended keeps no connection.
      const bool live = serverRuns(w) && (!w.truth[i].empty() || w.unknowable[i]);
      if (records(w.clients[i]) && w.clients[i].connected && live && found[i].empty()) {
        return false;
      }
    }
    return true;
  });
}

// Where claims lie, which connection is whose may stay open, but a process
// that neither made nor holds any connection to the server is never named,
// nor a server that has ended; where every client tells the truth, only the
// recorders' own processes are.
TEST(AttributionInvariants, OnlyAProcessBehindAConnectionIsReported) {
  forEveryState([](Generator&, const World& w) {
    std::set<std::int32_t> behindAny;
    std::set<std::int32_t> behindRecorders;
    if (serverRuns(w)) behindAny = behindRecorders = {kServer};
    const bool someUnknowable =
        std::find(w.unknowable.begin(), w.unknowable.end(), true) != w.unknowable.end();
    behindAny.insert(w.mayHoldHidden.begin(), w.mayHoldHidden.end());
    for (std::size_t i = 0; i < w.clients.size(); ++i) {
      behindAny.insert(w.truth[i].begin(), w.truth[i].end());
      if (!records(w.clients[i])) continue;
      behindRecorders.insert(w.truth[i].begin(), w.truth[i].end());
      // Where no holder can be known for a connection that may be a
      // recorder's, the recorder's claim stands, if the kernel allows it.
      if (someUnknowable && w.clients[i].claimedPID) {
        behindAny.insert(*w.clients[i].claimedPID);
      }
    }
    for (const auto& processes : attribute(w)) {
      for (const std::int32_t pid : pidsOf(processes)) {
        if (behindAny.count(pid) == 0) return false;
        if (w.honest && behindRecorders.count(pid) == 0) return false;
      }
    }
    return true;
  });
}

// An idle client may lie about anything: a recorder still reported before it
// came is reported after, and, where every client tells the truth, as the
// same processes.
TEST(AttributionInvariants, AnIdleClientAddedNeverRemovesARecorder) {
  forEveryState([](Generator& generator, const World& w) {
    if (!serverRuns(w)) return true;
    const Found before = attribute(w);
    World more = w;
    generator.addClient(more, false);
    // At the front or the back of the server's list.
    const bool atFront = generator.random().chance(50);
    if (atFront) {
      std::rotate(more.clients.rbegin(), more.clients.rbegin() + 1, more.clients.rend());
    }
    const Found after = attribute(more);
    for (std::size_t i = 0; i < w.clients.size(); ++i) {
      const std::size_t j = atFront ? i + 1 : i;
      if (!before[i].empty() && after[j].empty()) return false;
      if (more.honest && pidsOf(before[i]) != pidsOf(after[j])) return false;
    }
    return true;
  });
}

// Where every client tells the truth and each recorder's maker runs and holds
// its connection, the kernel confirms each one: no process is searched, and
// no fd table is read but the makers' (and the server's, which tells whether
// a native client is PipeWire's daemon).
TEST(AttributionInvariants, AMakerThatHoldsItsConnectionSparesTheSearch) {
  forEveryState([](Generator&, const World& w) {
    if (!w.honest || !w.kernel.knowsConnections) return true;
    std::set<std::int32_t> mayBeRead{kServer};
    for (const ClientClaim& client : w.clients) {
      if (!records(client) || client.securePID || !client.claimedPID) continue;
      if (w.kernel.otherUsers.count(*client.claimedPID) != 0) return true;
      mayBeRead.insert(*client.claimedPID);
    }
    World scanned = w;
    ServerPeers peers;
    attributed(scanned.clients, scanned.kernel, peers,
               SimpleProtocolListeners{{kSimpleProtocolPort}, {}});
    return !scanned.kernel.listedAll &&
           std::includes(mayBeRead.begin(), mayBeRead.end(), scanned.kernel.inspected.begin(),
                         scanned.kernel.inspected.end());
  });
}

TEST(AttributionInvariants, TheOrderOfClientsAndConnectionsDecidesNothing) {
  forEveryState([](Generator& generator, const World& w) {
    const Found found = attribute(w);
    World shuffled = w;
    std::vector<std::size_t> order(w.clients.size());
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), generator.random().engine());
    for (std::size_t i = 0; i < order.size(); ++i) shuffled.clients[i] = w.clients[order[i]];
    std::shuffle(shuffled.kernel.connections.begin(), shuffled.kernel.connections.end(),
                 generator.random().engine());
    const Found again = attribute(shuffled);
    for (std::size_t i = 0; i < order.size(); ++i) {
      if (again[i] != found[order[i]]) return false;
    }
    return true;
  });
}

}  // namespace
}  // namespace micwho::platform::pulse
