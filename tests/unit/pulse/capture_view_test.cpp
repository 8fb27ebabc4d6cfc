/*
 * Checks which processes a CaptureView names as capturing and whether that answer depends on
 * seeing every process. Each test builds a state with server(), scripts what the kernel would tell
 * (who holds a connection, who reads a pipe) in ScriptedKernelFacts, and hands both to viewOf with
 * a CaptureRouting of the same state and an empty ServerPeers. State and script must be complete
 * before that call. Most results are then reduced to their pids with pidsOf, while a few tests
 * look at a client's name or the view's flags.
 */
#include "platform/pulse/capture_view.h"

#include <gtest/gtest.h>

#include <functional>

#include "tests/fake/scripted_kernel_facts.h"

namespace micwho::platform::pulse {
namespace {

using micwho::testing::ScriptedKernelFacts;

// The claimed pid is what the client says of itself; the secure one is the server's record, which
// can be trusted only on some servers.
ClientState client(std::uint32_t index, const char* name, std::optional<std::string> claimedPID,
                   std::optional<std::string> securePID = std::nullopt) {
  ClientState state;
  state.index = index;
  state.applicationName = name;
  state.processID = std::move(claimedPID);
  state.securePID = std::move(securePID);
  return state;
}

SourceOutputState recordingBy(std::uint32_t client) {
  SourceOutputState output;
  output.index = 40 + client;
  output.route.client = client;
  // Source 0 is the microphone that server() lists, and 48000 Hz is high enough to count.
  output.source = 0;
  output.rate = 48000;
  return output;
}

// A microphone, micwho's own client (0) and the clients given, the last one
// recording; every connection but micwho's is held by the pid of its index.
ServerState server(std::vector<ClientState> clients) {
  ServerState state;
  state.sources = {{0, std::nullopt}};
  // micwho's client takes clients[0], so the first client a test passes in is clients[1].
  state.clients = {client(0, "micwho", "900")};
  state.clients.insert(state.clients.end(), clients.begin(), clients.end());
  // With an empty list the last client would be micwho's own, so a test passes at least one.
  state.sourceOutputs = {recordingBy(state.clients.back().index)};
  return state;
}

// Keeps the view's order and any duplicates, so the expectations check both.
std::vector<std::int32_t> pidsOf(const CaptureView& view) {
  std::vector<std::int32_t> pids;
  for (const auto& capturer : view.capturers) pids.push_back(capturer.pid);
  return pids;
}

TEST(CaptureView, ThePidOfEachCapturingClient) {
  const ServerState state = server({client(3, "Idle", "4242"), client(5, "Recorder", "4243")});
  ScriptedKernelFacts kernel;
  ServerPeers peers;
  // Both clients have a connection held by the process they claim. Only client 5 has a stream, so
  // 4242 must not appear.
  kernel.connection(100, 4242);
  kernel.connection(101, 4243);
  const CaptureView view = viewOf(state, CaptureRouting(state), kernel, peers);
  EXPECT_TRUE(view.hasCaptureSource);
  EXPECT_EQ(pidsOf(view), std::vector<std::int32_t>{4243});
}

TEST(CaptureView, WhosePidRecordIsTrustedDependsOnTheServer) {
  const struct {
    const char* what;
    bool isPipeWire;
    std::optional<std::string> securePID;
    std::int32_t pid;
  } cases[] = {
      {"PipeWire's record of a native client", true, "1234", 1234},
      {"PipeWire's record of a pulse client is the pulse server's", true, "700", 4243},
      {"a record that is not a number", true, "12x", 4243},
      {"on PulseAudio the same property is the client's own", false, "1234", 4243},
  };
  for (const auto& c : cases) {
    ServerState state = server({client(5, "Recorder", "4243", c.securePID)});
    state.isPipeWire = c.isPipeWire;
    // The record on micwho's own client tells the pulse server's pid. A recorder with the same 700
    // has been recorded by way of that server, so its process is looked for among the connections
    // instead.
    state.clients[0].securePID = "700";
    state.clients[1].clientAPI = "pipewire-pulse";
    ScriptedKernelFacts kernel;
    ServerPeers peers;
    // The one connection is held by 4243, which is the answer wherever the record is not used. In
    // the first case 1234 is named from the record although it holds no connection.
    kernel.connection(101, 4243);
    kernel.otherUsers = {1234};
    EXPECT_EQ(pidsOf(viewOf(state, CaptureRouting(state), kernel, peers)),
              std::vector<std::int32_t>{c.pid})
        << c.what;
  }
}

// PipeWire's pulse server lists clients of its own (a module's loopback) with
// its own pid, as it lists the clients of the pulse protocol; only these it
// marks with client.api.
TEST(CaptureView, OnPipeWireThePulseServersOwnClientsHaveNoConnection) {
  ServerState state = server({client(2, "pipewire", "700", "700"), client(5, "Idle", "4242", "700"),
                              client(6, "Liar", "4242", "700")});
  state.isPipeWire = true;
  state.clients[0].securePID = "700";
  // These are the idle client and the liar. Client 2 stays unmarked, and with pid 700 that makes
  // it the pulse server's own.
  state.clients[2].clientAPI = state.clients[3].clientAPI = "pipewire-pulse";
  // Replaces the stream server() made, so that the unmarked client and the liar both record.
  state.sourceOutputs = {recordingBy(2), recordingBy(6)};
  ScriptedKernelFacts kernel;
  ServerPeers peers;
  kernel.connection(100, 4242);
  // Two clients claim 4242, but only one connection is held by it. Which of the two holds the
  // other, from 5000, cannot be told, so both pids are named for the recording one.
  kernel.connection(101, 5000);
  // The loopback is nobody's; the liar may be either connection.
  EXPECT_EQ(pidsOf(viewOf(state, CaptureRouting(state), kernel, peers)),
            (std::vector<std::int32_t>{4242, 5000}));
}

TEST(CaptureView, TheCapturingClientSpeaksForItsPid) {
  // The idle client comes first and claims the same process.
  ServerState state = server(
      {client(3, "Idle", "4242"), client(5, "Recorder", "4242"), client(9, "Second", "4242")});
  // Client 9's stream, made by server(), comes before this one. Client 5 still speaks for the pid,
  // so the order of the clients decides and not that of the streams.
  state.sourceOutputs.push_back(recordingBy(5));
  ScriptedKernelFacts kernel;
  ServerPeers peers;
  kernel.connection(100, 4242);
  kernel.connection(101, 4242);
  kernel.connection(102, 4242);
  const CaptureView view = viewOf(state, CaptureRouting(state), kernel, peers);
  // Stops the test on null, since the next line reads through the pointer.
  ASSERT_NE(view.clientOf(4242), nullptr);
  EXPECT_EQ(view.clientOf(4242)->applicationName, "Recorder");
  EXPECT_EQ(view.clientOf(900), nullptr);  // micwho itself
}

// The server (700) holds the pipe too: it writes into it.
TEST(CaptureView, WhoeverReadsAPipeTheMicrophoneIsWrittenIntoCaptures) {
  const struct {
    const char* what;
    // Unset means the path is not scripted at all, which differs from a pipe that only the server
    // holds.
    std::optional<std::vector<std::int32_t>> readers;
    const char* module;
    std::vector<std::int32_t> pids;
  } cases[] = {
      {"two readers", std::vector<std::int32_t>{700, 4300, 4301}, "module-pipe-sink", {4300, 4301}},
      {"nobody reads it", std::vector<std::int32_t>{700}, "module-pipe-sink", {}},
      {"a pipe micwho cannot see: only the server is known to send it",
       std::nullopt,
       "module-pipe-sink",
       {700}},
      {"a tunnel to another machine", std::nullopt, "module-tunnel-sink", {700}},
  };
  for (const auto& c : cases) {
    ServerState state = server({client(5, "Idle", "4242")});
    // Drops the client's own stream, so the only way the microphone leaves is through the loopback
    // and the sink.
    state.sourceOutputs.clear();
    state.modules = {{3, c.module}, {4, "module-loopback"}};
    state.sinks.emplace_back().index = 1;
    state.sinks.back().ownerModule = 3;
    state.sinks.back().device = "/tmp/fifo";
    SourceOutputState loop = recordingBy(5);
    // Reuses the microphone source and rate but gives the stream to module 4 in place of client 5.
    // With the playing end below, the path is microphone, module 4, sink 1, and then whatever
    // module 3 does with it.
    loop.route = {std::nullopt, 4, std::nullopt};
    state.sourceOutputs.push_back(loop);
    state.sinkInputs.push_back({0, {std::nullopt, 4, std::nullopt}, 1, false});
    ScriptedKernelFacts kernel;
    ServerPeers peers;
    // With readers 700, 4300 and 4301 the view names the last two: the server holds the pipe as
    // its writer.
    if (c.readers) kernel.pipes["/tmp/fifo"] = *c.readers;
    EXPECT_EQ(pidsOf(viewOf(state, CaptureRouting(state), kernel, peers)), c.pids) << c.what;
  }
}

TEST(CaptureView, NothingCapturesWithoutACaptureSource) {
  ServerState state = server({client(5, "Recorder", "4243")});
  state.sources = {{0, 10}};  // a sink's monitor only
  ScriptedKernelFacts kernel;
  ServerPeers peers;
  kernel.connection(101, 4243);
  const CaptureView view = viewOf(state, CaptureRouting(state), kernel, peers);
  EXPECT_FALSE(view.hasCaptureSource);
  EXPECT_EQ(view.clientOf(4243), nullptr);
  // With no capture source the answer is known without the kernel, so no process may be looked
  // into.
  EXPECT_TRUE(kernel.inspected.empty());
}

// Where the server is out of micwho's sight (kernel.server = 0 here), only a
// connection that a process micwho sees holds names a recorder; the view
// tells where any capture rests on more than that.
TEST(CaptureView, TellsWhereACaptureRestsOnSeeingEveryProcess) {
  const struct {
    const char* what;
    // The pid of the server as the kernel facts give it; 0 stands for a server micwho cannot see,
    // and then no pid can stand in for an unseen recorder.
    std::int32_t server;
    std::function<void(ServerState&, ScriptedKernelFacts&)> setUp;
    bool restsOnSight;
    std::vector<std::int32_t> pids;
  } cases[] = {
      {"a recorder whose connection a process micwho sees holds",
       0,
       [](ServerState&, ScriptedKernelFacts& kernel) { kernel.connection(101, 4243); },
       false,
       {4243}},
      {"a recorder whose connection no process micwho sees holds",
       0,
       [](ServerState&, ScriptedKernelFacts& kernel) { kernel.connection(101, std::nullopt); },
       true,
       {}},
      {"the same with the server in sight: the audio leaves through it",
       700,
       [](ServerState&, ScriptedKernelFacts& kernel) { kernel.connection(101, std::nullopt); },
       true,
       {700}},
      {"one recorder seen, one not: the seen one alone would hide the other",
       0,
       [](ServerState& state, ScriptedKernelFacts& kernel) {
         state.clients.push_back(client(6, "Inside", "4242"));
         // Clients 5 and 6 both record, but one of the two connections has no visible holder.
         // Naming 4242 alone is right yet incomplete, hence the flag.
         state.sourceOutputs.push_back(recordingBy(6));
         kernel.connection(100, 4242);
         kernel.connection(101, std::nullopt);
       },
       true,
       {4242}},
      {"an idle client that claims nothing may be paired with the unseen recorder's place",
       0,
       [](ServerState& state, ScriptedKernelFacts& kernel) {
         // Put in before the recorder, which stays last. It claims no pid, so nothing says which
         // of the two connections is its own, and 4242 may be the recorder's.
         state.clients.insert(state.clients.begin() + 1, client(3, "Idle", std::nullopt));
         kernel.connection(100, 4242);
         kernel.connection(101, std::nullopt);
       },
       true,
       {4242}},
      {"an unlisted connection (another network namespace's), and an idle client's beside it",
       0,
       [](ServerState& state, ScriptedKernelFacts& kernel) {
         state.clients.insert(state.clients.begin() + 1, client(3, "Idle", std::nullopt));
         // Two clients but one connection listed. The recorder claims 4243, which holds none, so
         // 4242 is named without certainty.
         kernel.connection(100, 4242);
       },
       true,
       {4242}},
      {"no connection listed (a network namespace of micwho's own): the claim alone",
       0,
       [](ServerState&, ScriptedKernelFacts& kernel) {
         kernel.knowsConnections = false;
         // The bare subscript adds an entry for 4243, so the process is known although no
         // connection can confirm the claim.
         kernel.identities[4243];
       },
       true,
       {4243}},
      {"a native client, named by PipeWire's record alone",
       0,
       [](ServerState& state, ScriptedKernelFacts& kernel) {
         state.isPipeWire = true;
         // The record names 1234 while the client claims 4243; the record wins, but no visible
         // connection backs it.
         state.clients.back().securePID = "1234";
         kernel.identities[1234];
       },
       true,
       {1234}},
      {"a pipe sink's readers, of whom micwho sees its own",
       0,
       [](ServerState& state, ScriptedKernelFacts& kernel) {
         state.sourceOutputs.clear();
         state.modules = {{3, "module-pipe-sink"}, {4, "module-loopback"}};
         state.sinks.emplace_back().index = 1;
         state.sinks.back().ownerModule = 3;
         state.sinks.back().device = "/tmp/fifo";
         SourceOutputState loop = recordingBy(5);
         loop.route = {std::nullopt, 4, std::nullopt};
         state.sourceOutputs.push_back(loop);
         state.sinkInputs.push_back({0, {std::nullopt, 4, std::nullopt}, 1, false});
         // The one visible reader is named. Others might hold the pipe out of sight, so the view
         // still rests on more than it sees.
         kernel.pipes["/tmp/fifo"] = {4300};
       },
       true,
       {4300}},
      {"nobody records",
       0,
       [](ServerState& state, ScriptedKernelFacts& kernel) {
         state.sourceOutputs.clear();
         // An unseen holder does not matter when no stream records: there is no capture for it to
         // hide.
         kernel.connection(101, std::nullopt);
       },
       false,
       {}},
  };
  for (const auto& c : cases) {
    ServerState state = server({client(5, "Recorder", "4243")});
    ScriptedKernelFacts kernel;
    kernel.server = c.server;
    // Runs before the routing is built and the view taken, and after the server's pid is set, so a
    // case may change anything in the state or the script.
    c.setUp(state, kernel);
    ServerPeers peers;
    const CaptureView view = viewOf(state, CaptureRouting(state), kernel, peers);
    EXPECT_EQ(view.restsOnSight, c.restsOnSight) << c.what;
    EXPECT_EQ(pidsOf(view), c.pids) << c.what;
  }
}

}  // namespace
}  // namespace micwho::platform::pulse
