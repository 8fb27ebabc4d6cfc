/*
 * Checks how a server snapshot plus scripted kernel facts become a capture view: which pids
 * record, which client speaks for a pid, and whether there is a microphone at all. Each test
 * builds its state with the helpers, adjusts fields the helpers left at defaults, scripts which
 * pid made which connection, and only then calls viewOf. The claimed pids in the state and the
 * pids in the kernel script are set separately, so a test can make them disagree.
 */
#include "platform/pulse/capture_view.h"

#include <gtest/gtest.h>

#include "tests/fake/scripted_kernel_facts.h"

namespace micwho::platform::pulse {
namespace {

using micwho::testing::ScriptedKernelFacts;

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
  output.source = 0;
  output.rate = 48000;
  return output;
}

// A microphone, micwho's own client (0) and the clients given, the last one
// recording; every connection but micwho's is held by the pid of its index.
ServerState server(std::vector<ClientState> clients) {
  ServerState state;
  // The empty second value makes source 0 a real capture source; a number there, as in the last
  // test, makes it a sink's monitor.
  state.sources = {{0, std::nullopt}};
  // Being first, this client shifts the given ones by one: tests reach the first of them as
  // state.clients[1].
  state.clients = {client(0, "micwho", "900")};
  state.clients.insert(state.clients.end(), clients.begin(), clients.end());
  // With no clients given, back() would be micwho's own client, so pass at least one.
  state.sourceOutputs = {recordingBy(state.clients.back().index)};
  return state;
}

std::vector<std::int32_t> pidsOf(const CaptureView& view) {
  std::vector<std::int32_t> pids;
  for (const auto& capturer : view.capturers) pids.push_back(capturer.pid);
  return pids;
}

TEST(CaptureView, ThePidOfEachCapturingClient) {
  const ServerState state = server({client(3, "Idle", "4242"), client(5, "Recorder", "4243")});
  ScriptedKernelFacts kernel;
  ServerPeers peers;
  kernel.connection(100, 4242);
  kernel.connection(101, 4243);
  const CaptureView view = viewOf(state, kernel, peers);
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
    state.clients[0].securePID = "700";
    // Each row carries this mark, even the native client's, so only securePID and isPipeWire can
    // change the expected pid.
    state.clients[1].clientAPI = "pipewire-pulse";
    ScriptedKernelFacts kernel;
    ServerPeers peers;
    kernel.connection(101, 4243);
    // Pid 1234 makes no connection in this script; as another user's process its fd table is
    // hidden, so nothing there contradicts the first row's record.
    kernel.otherUsers = {1234};
    EXPECT_EQ(pidsOf(viewOf(state, kernel, peers)), std::vector<std::int32_t>{c.pid}) << c.what;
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
  // Index 1, the loopback, stays unmarked, which is what sets it apart although all three carry
  // securePID 700.
  state.clients[2].clientAPI = state.clients[3].clientAPI = "pipewire-pulse";
  // Replaces the single output from server(), which covered client 6 only, so that the loopback
  // records too.
  state.sourceOutputs = {recordingBy(2), recordingBy(6)};
  ScriptedKernelFacts kernel;
  ServerPeers peers;
  kernel.connection(100, 4242);
  kernel.connection(101, 5000);
  // The loopback is nobody's; the liar may be either connection.
  EXPECT_EQ(pidsOf(viewOf(state, kernel, peers)), (std::vector<std::int32_t>{4242, 5000}));
}

TEST(CaptureView, TheCapturingClientSpeaksForItsPid) {
  // The idle client comes first and claims the same process.
  ServerState state = server(
      {client(3, "Idle", "4242"), client(5, "Recorder", "4242"), client(9, "Second", "4242")});
  // The outputs now run 9, 5 while the clients run 5, 9; expecting "Recorder" shows that the order
  // of clients decides between two capturers of one pid.
  state.sourceOutputs.push_back(recordingBy(5));
  ScriptedKernelFacts kernel;
  ServerPeers peers;
  kernel.connection(100, 4242);
  kernel.connection(101, 4242);
  kernel.connection(102, 4242);
  const CaptureView view = viewOf(state, kernel, peers);
  ASSERT_NE(view.clientOf(4242), nullptr);
  EXPECT_EQ(view.clientOf(4242)->applicationName, "Recorder");
  EXPECT_EQ(view.clientOf(900), nullptr);  // micwho itself
}

TEST(CaptureView, NothingCapturesWithoutACaptureSource) {
  ServerState state = server({client(5, "Recorder", "4243")});
  state.sources = {{0, 10}};  // a sink's monitor only
  ScriptedKernelFacts kernel;
  ServerPeers peers;
  kernel.connection(101, 4243);
  const CaptureView view = viewOf(state, kernel, peers);
  EXPECT_FALSE(view.hasCaptureSource);
  EXPECT_EQ(view.clientOf(4243), nullptr);
  // The recording stream on source 0 is still listed, yet without a microphone no process may be
  // inspected for it.
  EXPECT_TRUE(kernel.inspected.empty());
}

}  // namespace
}  // namespace micwho::platform::pulse
