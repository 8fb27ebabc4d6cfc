#include "platform/pulse/client_attribution.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "tests/fake/scripted_kernel_facts.h"
#include "tests/unit/pulse/attributed_processes.h"

namespace micwho::platform::pulse {
namespace {

using micwho::testing::Attributed;
using micwho::testing::attributed;
using micwho::testing::Found;
using micwho::testing::kSearchedEveryProcess;
using micwho::testing::Looked;
using micwho::testing::onlyTablesOf;
using micwho::testing::ScriptedKernelFacts;

constexpr std::int32_t kServer = 700;
const SimpleProtocolListeners kSimpleProtocol{{4711}, {"simple"}};

ClientClaim recording(std::uint32_t index, std::optional<std::int32_t> claim,
                      std::optional<std::string> binary = std::nullopt) {
  ClientClaim client;
  client.index = index;
  client.claimedPID = claim;
  client.claimedBinary = std::move(binary);
  client.capture = Capture::ownStream;
  return client;
}

ClientClaim idle(std::uint32_t index, std::optional<std::int32_t> claim) {
  ClientClaim client = recording(index, claim);
  client.capture = Capture::none;
  return client;
}

ClientClaim withPortal(ClientClaim client, std::string portalAppID) {
  client.portalAppID = std::move(portalAppID);
  return client;
}

ClientClaim serversOwn(ClientClaim client) {
  client.connected = false;
  return client;
}

ProcessIdentity started(std::uint64_t at, std::vector<std::int32_t> namespacePIDs = {},
                        std::string executable = "pacat") {
  ProcessIdentity identity;
  identity.namespacePIDs = std::move(namespacePIDs);
  identity.startTime = at;
  identity.executableName = std::move(executable);
  return identity;
}

struct Case {
  const char* what;
  std::vector<ClientClaim> clients;
  std::function<void(ScriptedKernelFacts&)> kernel;
  Found found;
  Looked looked;
};

TEST(ClientAttribution, FindsTheProcessThatMadeOrHoldsEachConnection) {
  const Case cases[] = {
      {"a true claim",
       {recording(5, 4242)},
       [](auto& k) { k.connection(100, 4242); },
       {{{4242, true}}},
       onlyTablesOf({4242})},
      {"a claim that is not a number, of another living process, or of one that has exited",
       {recording(5, std::nullopt), recording(6, 300), recording(7, 31337)},
       [](auto& k) {
         k.held[300] = {999};
         k.connection(100, 5000);
         k.connection(101, 5001);
         k.connection(102, 5002);
         k.identities = {
             {5000, started(1, {}, "a")}, {5001, started(2, {}, "b")}, {5002, started(3, {}, "c")}};
       },
       // Nothing tells these three apart: each may be any of the processes.
       {{{5000, false}, {5001, false}, {5002, false}},
        {{5000, false}, {5001, false}, {5002, false}},
        {{5000, false}, {5001, false}, {5002, false}}},
       onlyTablesOf({5000, 5001, 5002})},
      {"no connection listed yet: a claim of a process that hides its fd table stands",
       {recording(5, 4242)},
       [](auto& k) { k.otherUsers = {4242}; },
       {{{4242, true}}},
       onlyTablesOf({4242})},
      {"a recorder that hides its fd table is the process that connected",
       {recording(5, -5)},
       [](auto& k) {
         k.otherUsers = {5000};
         k.connection(100, 5000);
       },
       {{{5000, true}}},
       kSearchedEveryProcess},
      {"a sandboxed client's claim is its pid inside the sandbox",
       {recording(5, 2), idle(6, 4000)},
       [](auto& k) {
         k.connection(100, 4000);
         k.connection(101, 6000);
         k.identities = {{4000, started(1)}, {6000, started(2, {6000, 2})}};
       },
       {{{6000, true}}, {}},
       onlyTablesOf({6000})},
      {"two sandboxes that claim the same pid are told apart by PipeWire's record of each",
       {withPortal(recording(5, 2), "org.example.Recorder"),
        withPortal(idle(6, 2), "org.example.Chat")},
       [](auto& k) {
         // The recorder started first and connected second.
         k.connection(100, 6002);
         k.connection(101, 6001);
         k.identities = {{6001, started(10, {6001, 2})}, {6002, started(20, {6002, 2})}};
         k.sandboxes = {{6001, "org.example.Recorder"}, {6002, "org.example.Chat"}};
       },
       {{{6001, true}}, {}},
       onlyTablesOf({6001})},
      {"two sandboxes that nothing tells apart are both reported",
       {recording(5, 2), idle(6, 2)},
       [](auto& k) {
         k.connection(100, 6002);
         k.connection(101, 6001);
         k.identities = {{6001, started(10, {6001, 2})}, {6002, started(20, {6002, 2})}};
       },
       {{{6001, false}, {6002, false}}, {}},
       onlyTablesOf({6001, 6002})},
      {"a recorder that claims another client's pid: either may be the recorder",
       {idle(5, 4242), recording(6, 4242)},
       [](auto& k) {
         k.connection(100, 4242);
         k.connection(101, 5000);
       },
       {{}, {{4242, false}, {5000, false}}},
       onlyTablesOf({4242, 5000})},
      {"the claimed executable tells two unproven clients apart",
       {recording(5, std::nullopt, "arecord"), recording(6, std::nullopt, "pacat")},
       [](auto& k) {
         k.connection(100, 5000);
         k.connection(101, 5001);
         k.identities = {{5000, started(10, {}, "pacat")}, {5001, started(20, {}, "arecord")}};
       },
       {{{5001, true}}, {{5000, true}}},
       onlyTablesOf({5000, 5001})},
      {"without the kernel's list, the claim if it is a living process, else the server",
       {recording(5, 4242), recording(6, std::nullopt), recording(7, -3), recording(8, 31337)},
       [](auto& k) {
         k.knowsConnections = false;
         k.otherUsers = {4242};
       },
       {{{4242, true}}, {{kServer, false}}, {{kServer, false}}, {{kServer, false}}},
       onlyTablesOf({})},
      {"without the kernel's list, the pulse server's own recording client is no recorder",
       {serversOwn(recording(1, std::nullopt)), recording(5, 4242)},
       [](auto& k) {
         k.knowsConnections = false;
         k.otherUsers = {4242};
       },
       {{}, {{4242, true}}},
       onlyTablesOf({})},
      {"the pulse server's own clients are no processes",
       {serversOwn(recording(1, kServer)), recording(5, 4242)},
       [](auto& k) { k.connection(100, 4242); },
       {{}, {{4242, true}}},
       onlyTablesOf({4242})},
      {"the pulse server's own clients outnumber the connections: none takes one listed later",
       {serversOwn(idle(1, std::nullopt)), serversOwn(idle(2, std::nullopt)),
        serversOwn(recording(3, std::nullopt)), recording(5, 4242)},
       [](auto& k) {
         k.connection(100, 4242);
         // A client that has connected, and that the server lists only later.
         k.connection(101, 5000);
       },
       {{}, {}, {}, {{4242, true}}},
       onlyTablesOf({4242})},
      {"the pulse server's own stream sends to a TCP client of the simple protocol",
       {serversOwn(recording(1, std::nullopt)), recording(5, 4242)},
       [](auto& k) {
         k.connection(100, 4242);
         auto& simple = k.connection(101, 5000);
         simple.overTCP = true;
         simple.listenerPort = 4711;
       },
       {{{5000, false}}, {{4242, true}}},
       onlyTablesOf({4242, 5000})},
      {"the pulse server's own stream sends to a unix client of the simple protocol",
       {serversOwn(recording(1, std::nullopt)), recording(5, 4242)},
       [](auto& k) {
         k.connection(100, 4242);
         k.connection(101, 5000).listenerPath = "/run/user/1000/pulse/simple";
       },
       {{{5000, false}}, {{4242, true}}},
       onlyTablesOf({4242, 5000})},
      {"a connection of another listener, over TCP or unix, takes nothing of the server's own",
       {serversOwn(recording(1, std::nullopt)), recording(5, 4242)},
       [](auto& k) {
         k.connection(100, 4242);
         auto& native = k.connection(101, 5000);
         native.overTCP = true;
         native.listenerPort = 4713;
         k.connection(102, 5001).listenerPath = "/run/user/1000/pulse/native";
       },
       {{}, {{4242, true}}},
       onlyTablesOf({4242})},
      {"a recorder that claims the server's pid is found all the same",
       {idle(1, 4242), recording(5, kServer)},
       [](auto& k) {
         k.connection(100, 4242);
         k.connection(101, 5000);
       },
       {{}, {{5000, true}}},
       onlyTablesOf({5000})},
      // The maker's own table confirms it: nothing else is read.
      {"a recorder handed its connection to a child: the maker, while it holds it",
       {recording(5, 5000)},
       [](auto& k) {
         k.connection(100, 5000, {5001});
         k.children = {{5000, {5001}}, {5001, {5002}}};
         k.held[5002] = {7};
       },
       {{{5000, true}}},
       onlyTablesOf({5000})},
      {"a recorder handed its connection to a child and let go of it: the child",
       {recording(5, 5000)},
       [](auto& k) {
         k.connection(100, 5000, {5001});
         k.held[5000] = {7};
         k.children = {{5000, {5001}}};
       },
       {{{5001, false}}},
       kSearchedEveryProcess},
      {"a recorder whose maker lives and hides its table: the maker and every holder",
       {recording(5, 5000)},
       [](auto& k) {
         k.otherUsers = {5000};
         k.connection(100, 5000, {5001});
       },
       {{{5000, true}, {5001, false}}},
       kSearchedEveryProcess},
      {"a connection whose maker has gone: whoever holds it now",
       {recording(5, 5000)},
       [](auto& k) {
         k.connection(100, 5000, {6000}).connectorGone = true;
         k.identities[5000].exited = true;
       },
       {{{6000, false}}},
       kSearchedEveryProcess},
      {"a connection whose maker has gone, its holder found by an earlier search: no search",
       {recording(5, 5000)},
       [](auto& k) {
         k.connection(100, 5000, {6000}).connectorGone = true;
         k.identities[5000].exited = true;
         k.stillHeld[100] = {6000};
       },
       {{{6000, false}}},
       onlyTablesOf({})},
      {"a unix connection whose client end has closed records nothing",
       {recording(5, 5000)},
       [](auto& k) {
         k.connection(100, 5000).connectorGone = true;
         k.connections.back().clientEnd = 0;
         k.identities[5000].exited = true;
       },
       {{}},
       onlyTablesOf({})},
      {"a client over TCP from another machine: the server, through which the audio leaves",
       {recording(5, 4242)},
       [](auto& k) {
         k.connection(100, std::nullopt).overTCP = true;
         k.connections.back().clientEnd = 0;
       },
       {{{kServer, false}}},
       onlyTablesOf({})},
      {"clients over TCP from another user: that user's processes whose tables are hidden",
       {recording(5, 4242), recording(6, 4243)},
       [](auto& k) {
         k.otherUsers = {4242, 4243};
         k.identities[4242].uid = 1000;
         k.identities[4243].uid = 1001;
         for (const std::uint32_t inode : {100U, 101U}) {
           auto& made = k.connection(inode, std::nullopt);
           made.overTCP = true;
           made.clientUID = 1000;
         }
       },
       {{{4242, false}}, {{4242, false}}},
       kSearchedEveryProcess},
      {"a process that has ended while the server still lists it records nothing",
       {recording(5, 5000)},
       [](auto& k) {
         k.connection(100, 5000);
         k.identities[5000].exited = true;
       },
       {{}},
       onlyTablesOf({5000})},
      // Where the kernel refuses to copy the server's sockets (Yama's
      // ptrace_scope), no connection names its maker: the fd tables micwho
      // may read, the users the kernel records, and the server rule out
      // every claim but the recorder.
      {"no maker known, a recorder that hides its table claims a process that has exited",
       {recording(5, 31337), idle(6, 4242)},
       [](auto& k) {
         k.otherUsers = {5000, 9000};
         k.identities[5000].uid = 1000;
         k.identities[9000].uid = 0;  // root's: not the connection's user
         k.connection(100, std::nullopt).clientUID = 1000;
         k.connection(101, std::nullopt, {4242}).clientUID = 1000;
       },
       {{{5000, false}}, {}},
       kSearchedEveryProcess},
      {"no maker known, a hidden recorder claims an idle process, the server, pid 1 or -5",
       {recording(5, 4242), recording(6, kServer), recording(7, 1), recording(8, -5)},
       [](auto& k) {
         k.otherUsers = {1, 5000};
         k.identities[5000].uid = 1000;
         k.held[4242] = {999};  // a process with no connection to the server
         for (const std::uint32_t inode : {100U, 101U, 102U, 103U}) {
           k.connection(inode, std::nullopt).clientUID = 1000;
         }
       },
       {{{5000, false}}, {{5000, false}}, {{5000, false}}, {{5000, false}}},
       kSearchedEveryProcess},
      {"no maker known, two hidden processes of the connection's user: both may hold it",
       {recording(5, 5001)},
       [](auto& k) {
         k.otherUsers = {5000, 5001, 5002};
         k.identities[5002].exited = true;
         k.connection(100, std::nullopt);
       },
       {{{5000, false}, {5001, false}}},
       kSearchedEveryProcess},
      {"a connection passed to a process that is no child of its maker: the maker",
       {recording(5, 5000)},
       [](auto& k) { k.connection(100, 5000, {6000}); },
       {{{5000, true}}},
       onlyTablesOf({5000})},
      // With no maker on record, a claim is confirmed by the claimed
      // process's own table alone.
      {"no maker known, a true claim: only the claimed process's table is read",
       {recording(5, 4242), idle(6, 4243)},
       [](auto& k) {
         k.connection(100, std::nullopt, {4242, 5001});
         k.connection(101, std::nullopt, {4243});
       },
       {{{4242, true}}, {}},
       onlyTablesOf({4242, 4243})},
      {"no maker known, the claimed process holds another client's connection: the search",
       {recording(5, 4243), idle(6, 4243)},
       [](auto& k) {
         k.connection(100, std::nullopt, {5000});
         k.connection(101, std::nullopt, {4243});
         k.identities = {{5000, started(1, {}, "a")}, {4243, started(2, {}, "b")}};
       },
       {{{4243, false}, {5000, false}}, {}},
       kSearchedEveryProcess},
      {"no maker known, a claim of a process that hides its table: the search",
       {recording(5, 4242)},
       [](auto& k) {
         k.otherUsers = {4242};
         k.connection(100, std::nullopt, {5000});
       },
       {{{5000, true}}},
       kSearchedEveryProcess},
      {"a client over TCP from another machine that claims a local process: the server",
       {recording(5, 4242)},
       [](auto& k) {
         k.otherUsers = {4242};
         k.connection(100, std::nullopt).overTCP = true;
         k.connections.back().clientEnd = 0;
       },
       {{{kServer, false}}},
       onlyTablesOf({})},
  };
  for (const Case& c : cases) {
    ScriptedKernelFacts kernel;
    ServerPeers peers;
    c.kernel(kernel);
    EXPECT_EQ(attributed(c.clients, kernel, peers, kSimpleProtocol), c.found) << c.what;
    EXPECT_EQ(kernel.looked(), c.looked) << c.what;
  }
}

TEST(ClientAttribution, TheOrderOfClientsAndConnectionsDecidesNothing) {
  const std::vector<ClientClaim> clients = {idle(5, 2), recording(6, 2), idle(7, std::nullopt)};
  Found first;
  for (const bool reversed : {false, true}) {
    ScriptedKernelFacts kernel;
    ServerPeers peers;
    kernel.identities = {{6001, started(10, {6001, 2})}, {6002, started(20, {6002, 2})}};
    std::vector<std::pair<std::uint32_t, std::int32_t>> made = {
        {100, 6001}, {101, 6002}, {102, 5000}};
    if (reversed) std::reverse(made.begin(), made.end());
    for (const auto& [inode, connector] : made) kernel.connection(inode, connector);
    std::vector<ClientClaim> listed = clients;
    if (reversed) std::reverse(listed.begin(), listed.end());
    Found found = attributed(listed, kernel, peers, kSimpleProtocol);
    if (reversed) std::reverse(found.begin(), found.end());
    if (!reversed) {
      first = found;
      EXPECT_EQ(found[1], (std::vector<Attributed>{{6001, false}, {6002, false}}));
    } else {
      EXPECT_EQ(found, first);
    }
  }
}

TEST(ClientAttribution, ClientsThatDoNotCaptureCostNothing) {
  ScriptedKernelFacts kernel;
  ServerPeers peers;
  kernel.connection(100, 5000);
  EXPECT_EQ(attributed({idle(5, 4242), idle(6, std::nullopt)}, kernel, peers, kSimpleProtocol),
            (Found{{}, {}}));
  EXPECT_FALSE(kernel.askedForConnections);
  EXPECT_TRUE(kernel.inspected.empty());
}

// PipeWire's daemon as the kernel shows it: it holds the far end of a
// connection that the pulse server made to it.
void daemonServesTheServer(ScriptedKernelFacts& kernel, std::int32_t daemon) {
  kernel.held[kServer].push_back(10);
  kernel.held[daemon].push_back(11);
  kernel.sockets.push_back({10, 11, std::nullopt, ""});
  kernel.sockets.push_back({11, 10, 77, "/run/user/0/pipewire-0"});
}

// PipeWire's daemon, pid 800, the far end of micwho's own connection to it,
// with a client of its own (1) as where it runs a filter, and a native
// recorder, client 4, whose maker, pid 900, has gone: pid 901 holds its
// connection now.
std::pair<ClientClaim, ClientClaim> nativeHandedOn(ScriptedKernelFacts& kernel) {
  ClientClaim daemon = idle(1, 800);
  daemon.securePID = 800;
  ClientClaim native = recording(4, 900);
  native.securePID = 900;
  kernel.identities[900].exited = true;
  platform::ServerConnection made;
  made.clientEnd = 55;
  made.connector = 900;
  made.connectorGone = true;
  kernel.accepted[800] = {made};
  kernel.held[901] = {55};
  daemonServesTheServer(kernel, 800);
  return {daemon, native};
}

// A native PipeWire client is the process PipeWire took from the kernel; when
// it has gone, whoever holds the connection it made to the daemon. The
// daemon is the one the kernel shows: on a stock install it has no client of
// its own, and no client's word names it.
TEST(ClientAttribution, ANativeClientWhoseProcessHasGoneIsWhoeverHoldsItsConnection) {
  ScriptedKernelFacts kernel;
  ServerPeers peers;
  const auto [daemon, recorder] = nativeHandedOn(kernel);
  EXPECT_EQ(attributed({daemon, recorder}, kernel, peers, kSimpleProtocol, 800),
            (Found{{}, {{901, false}}}));
  EXPECT_EQ(attributed({recorder}, kernel, peers, kSimpleProtocol, 800), (Found{{{901, false}}}));
  // A pid the daemon recorded, taken since by another process, names nobody.
  kernel.identities[900].exited = false;
  EXPECT_EQ(attributed({recorder}, kernel, peers, kSimpleProtocol, 800), (Found{{{901, false}}}));
}

// PipeWire's record of a native client names a process only while it is the
// one that made the connection: a pid reused since, or one whose fd table
// holds no connection to the daemon where no maker is on record, is never
// named; whoever holds the connection is.
TEST(ClientAttribution, ANativeClientsPidIsItsProcessOnlyWhileItMadeTheConnection) {
  const struct {
    const char* what;
    bool makerOnRecord;
    bool makerGone;
    Holding pidHoldsAConnection;
    bool pidGone;
    std::vector<std::int32_t> found;
  } cases[] = {
      {"its maker on record, living", true, false, Holding::holds, false, {900}},
      {"its maker on record, gone, the pid reused", true, true, Holding::holdsNot, false, {901}},
      {"its maker on record, gone, the pid free", true, true, Holding::holdsNot, true, {901}},
      {"its maker on record, a process by its pid that holds none of it: no pidfd told of the "
       "maker's going",
       true,
       false,
       Holding::holdsNot,
       false,
       {901}},
      {"no maker on record, the pid holds a connection to the daemon",
       false,
       false,
       Holding::holds,
       false,
       {900}},
      {"no maker on record, the pid's table holds none: reused",
       false,
       false,
       Holding::holdsNot,
       false,
       {901}},
      {"no maker on record, the pid gone: its connection lives on",
       false,
       false,
       Holding::holdsNot,
       true,
       {901}},
      {"no maker on record, the pid hides its table",
       false,
       false,
       Holding::cannotTell,
       false,
       {900}},
  };
  for (const auto& c : cases) {
    ScriptedKernelFacts kernel;
    ServerPeers peers;
    ClientClaim daemon = idle(1, 800);
    daemon.securePID = 800;
    ClientClaim recorder = recording(4, 900);
    recorder.securePID = 900;
    ClientClaim other = idle(5, 902);  // another native client, on its own connection
    other.securePID = 902;
    platform::ServerConnection made;
    made.clientEnd = 55;
    if (c.makerOnRecord) made.connector = 900;
    made.connectorGone = c.makerGone;
    platform::ServerConnection others;
    others.clientEnd = 56;
    if (c.makerOnRecord) others.connector = 902;
    kernel.accepted[800] = {made, others};
    if (c.pidHoldsAConnection == Holding::cannotTell) {
      kernel.otherUsers.insert(900);
    } else {
      kernel.held[900] = c.pidHoldsAConnection == Holding::holds ? std::vector<std::uint32_t>{55}
                                                                 : std::vector<std::uint32_t>{7};
    }
    // The process it handed its connection to, or that took over its pid.
    if (c.pidHoldsAConnection == Holding::holdsNot) kernel.held[901] = {55};
    if (c.pidGone) kernel.identities[900].exited = true;
    kernel.held[902] = {56};
    daemonServesTheServer(kernel, 800);
    Found expected{{}, {}, {}};
    for (const std::int32_t pid : c.found) expected[1].push_back({pid, pid == 900});
    EXPECT_EQ(attributed({daemon, recorder, other}, kernel, peers, kSimpleProtocol, 800), expected)
        << c.what;
  }
}

// A native client looked at first fills the one pass over the fd tables; a
// pulse client's connection, which that pass was not looking for, is then
// held only by the processes whose tables say so, never by one whose table
// is hidden.
TEST(ClientAttribution, AConnectionLookedForAfterThePassIsHeldOnlyWhereATableShowsIt) {
  ScriptedKernelFacts kernel;
  ServerPeers peers;
  const auto [daemon, native] = nativeHandedOn(kernel);
  kernel.otherUsers = {5000};
  // Its maker runs and has let go of it.
  kernel.connection(100, 4242, {6000});
  kernel.held[4242] = {7};
  EXPECT_EQ(attributed({daemon, native, recording(5, 4242)}, kernel, peers, kSimpleProtocol, 800),
            (Found{{}, {{901, false}}, {{6000, false}}}));
}

// Where the pulse server hides its fd table, its own connection to the
// daemon is known by its maker alone; the connection a recorder's process
// took over is still found, held by a process no listed client names.
TEST(ClientAttribution, ANativeClientsConnectionIsFoundWhereThePulseServerHidesItsTable) {
  ScriptedKernelFacts kernel;
  ServerPeers peers;
  ClientClaim daemon = idle(1, 800);
  daemon.securePID = 800;
  ClientClaim recorder = recording(4, 900);
  recorder.securePID = 900;
  platform::ServerConnection servers;
  servers.clientEnd = 11;
  servers.connector = kServer;
  platform::ServerConnection handedOver;
  handedOver.clientEnd = 55;
  handedOver.connector = 901;
  kernel.accepted[800] = {servers, handedOver};
  kernel.otherUsers = {kServer};
  kernel.held[800] = {10};
  kernel.held[900] = {7};  // PipeWire's record: a process that holds no connection
  kernel.held[901] = {55};
  EXPECT_EQ(attributed({daemon, recorder}, kernel, peers, kSimpleProtocol, 800),
            (Found{{}, {{901, false}}}));
}

// PipeWire's daemon runs filters of its own whose streams it lists under its
// own client, which talks to PipeWire directly; it serves the pulse server.
TEST(ClientAttribution, PipeWiresRecordHoldsForNativeClientsButNotForItsDaemon) {
  ScriptedKernelFacts kernel;
  ServerPeers peers;
  kernel.held[kServer] = {10};
  kernel.held[800] = {11};
  kernel.held[900] = {12};
  kernel.sockets = {{10, 11, std::nullopt, ""},
                    {11, 10, 77, "/run/user/0/pipewire-0"},
                    {12, 13, std::nullopt, ""}};
  const auto native = [](std::uint32_t index, std::int32_t pid, Capture capture) {
    ClientClaim client = recording(index, pid);
    client.securePID = pid;
    client.capture = capture;
    return client;
  };
  const std::vector<ClientClaim> clients = {native(3, 800, Capture::virtualStream),
                                            native(4, 900, Capture::virtualStream),
                                            native(6, 901, Capture::ownStream)};
  kernel.otherUsers = {901};
  EXPECT_EQ(attributed(clients, kernel, peers, kSimpleProtocol),
            (Found{{}, {{900, true}}, {{901, true}}}));
  EXPECT_FALSE(kernel.listedAll);
  // A native recorder whose fd table is hidden may not be shown to serve the
  // pulse server: it is no client of the daemon's own.
  kernel.otherUsers.insert(902);
  EXPECT_EQ(attributed({native(7, 902, Capture::virtualStream)}, kernel, peers, kSimpleProtocol),
            (Found{{{902, true}}}));
  // What the first scan learnt of who serves the server names no recorder
  // the daemon in the next.
  EXPECT_EQ(attributed(clients, kernel, peers, kSimpleProtocol),
            (Found{{}, {{900, true}}, {{901, true}}}));
  // A recording stream of the daemon's own client, listed as that client's,
  // is a recorder like any other.
  EXPECT_EQ(attributed({native(3, 800, Capture::ownStream)}, kernel, peers, kSimpleProtocol),
            (Found{{{800, true}}}));

  // Known from the last scan, the daemon costs no fd table the next time.
  kernel.inspected.clear();
  EXPECT_EQ(attributed({clients[0]}, kernel, peers, kSimpleProtocol), (Found{{}}));
  EXPECT_TRUE(kernel.inspected.empty());
  // A new pulse server (its pid reused, a later start) is asked afresh.
  kernel.identities[kServer].startTime = 99;
  EXPECT_EQ(attributed({clients[0]}, kernel, peers, kSimpleProtocol), (Found{{}}));
  EXPECT_EQ(kernel.inspected, (std::set<std::int32_t>{kServer, 800}));

  // Where the graph named the daemon, only its own clients are its filters:
  // a recorder that also holds the far end of a connection the pulse server
  // made (a tunnel module pointed at it) is a recorder.
  EXPECT_EQ(attributed(clients, kernel, peers, kSimpleProtocol, 900),
            (Found{{{800, true}}, {}, {{901, true}}}));
  // A native recorder that is also the pulse server's client, over a socket
  // it bound to a name of its own before it connected: the server accepted
  // that connection, and the recorder serves no server.
  kernel.held[kServer].push_back(20);
  kernel.held[903] = {21, 14};
  kernel.sockets.push_back({20, 21, std::nullopt, "/run/user/0/pulse/native"});
  kernel.sockets.push_back({21, 20, std::nullopt, "/tmp/bound-by-the-client"});
  EXPECT_EQ(attributed({native(8, 903, Capture::virtualStream)}, kernel, peers, kSimpleProtocol),
            (Found{{{903, true}}}));
}

}  // namespace
}  // namespace micwho::platform::pulse
