#include "platform/pulse/capture_view.h"

#include <gtest/gtest.h>

namespace micwho::platform::pulse {
namespace {

// A server with a microphone (source 0), a sink monitor (source 1), our own
// client (index 0) and a recorder (index 5).
ServerState server() {
  ServerState state;
  state.defaultSourceName = "mic";
  state.sources = {{0, "mic", false}, {1, "out.monitor", true}};
  state.clients = {{0, "micwho", std::nullopt, std::nullopt, "900", std::nullopt},
                   {5, "Recorder", "org.example.Recorder", std::nullopt, "4242", std::nullopt}};
  state.ownClientIndex = 0;
  return state;
}

SourceOutputState recording() {
  SourceOutputState output;
  output.index = 7;
  output.client = 5;
  output.source = 0;
  output.resampleMethod = "copy";
  return output;
}

TEST(CaptureView, OnlyARunningClientStreamFromARealSourceCounts) {
  const struct {
    const char* what;
    void (*change)(SourceOutputState&, ServerState&);
    bool counts;
  } cases[] = {
      {"a plain recording", [](auto&, auto&) {}, true},
      {"no client (filter, loopback)", [](auto& o, auto&) { o.client.reset(); }, false},
      {"a client the server does not list", [](auto& o, auto&) { o.client = 99; }, false},
      {"a virtual node", [](auto& o, auto&) { o.nodeVirtual = true; }, false},
      {"corked", [](auto& o, auto&) { o.corked = true; }, false},
      {"not connected to a source", [](auto& o, auto&) { o.source.reset(); }, false},
      {"from an unknown source", [](auto& o, auto&) { o.source = 42; }, false},
      {"from a sink monitor", [](auto& o, auto&) { o.source = 1; }, false},
      {"PulseAudio level meter", [](auto& o, auto&) { o.resampleMethod = "peaks"; }, false},
      {"PipeWire level meter", [](auto& o, auto&) { o.streamMonitor = true; }, false},
      {"mixer stream", [](auto& o, auto&) { o.applicationID = "org.PulseAudio.pavucontrol"; },
       false},
      {"mixer client", [](auto&, auto& s) { s.clients[1].applicationID = "org.kde.plasma-pa"; },
       false},
      {"GNOME mixer client",
       [](auto&, auto& s) { s.clients[1].applicationID = "org.gnome.VolumeControl"; }, false},
      {"KMix client", [](auto&, auto& s) { s.clients[1].applicationID = "org.kde.kmixd"; }, false},
      {"a name like a mixer's is not one",
       [](auto& o, auto&) { o.applicationID = "org.PulseAudio"; }, true},
  };
  for (const auto& c : cases) {
    ServerState state = server();
    SourceOutputState output = recording();
    c.change(output, state);
    EXPECT_EQ(countsAsCapture(output, state), c.counts) << c.what;
  }
}

TEST(CaptureView, PicksThePidPipeWireVouchesForUnlessItIsThePulseServers) {
  const std::optional<std::string> pulseServer = "700";
  const struct {
    std::optional<std::string> securePID;
    std::optional<std::string> claimed;
    std::optional<std::int32_t> pid;
  } cases[] = {
      {"1234", "1", 1234},           // native client: its peer pid
      {"700", "4242", 4242},         // through the pulse server: its claim
      {std::nullopt, "4242", 4242},  // PulseAudio: only the claim
      {std::nullopt, std::nullopt, std::nullopt},
      {std::nullopt, "42x", std::nullopt},  // not a number
      {std::nullopt, "99999999999", std::nullopt},
  };
  for (const auto& c : cases) {
    ClientState client;
    client.securePID = c.securePID;
    client.processID = c.claimed;
    EXPECT_EQ(clientPID(client, pulseServer), c.pid);
  }
}

TEST(CaptureView, ListsEveryClientAndMarksTheCapturingOnes) {
  ServerState state = server();
  state.sourceOutputs = {recording()};
  const CaptureView view = viewOf(state);
  EXPECT_TRUE(view.hasDefaultSource);
  ASSERT_EQ(view.processObjects.size(), 2u);
  EXPECT_FALSE(view.processObjects[0].capturing);
  EXPECT_TRUE(view.processObjects[1].capturing);
  EXPECT_EQ(view.processObjects[1].pid, 4242);

  state.defaultSourceName = "gone";
  EXPECT_FALSE(viewOf(state).hasDefaultSource);
  state.defaultSourceName = "";
  EXPECT_FALSE(viewOf(state).hasDefaultSource);
}

TEST(CaptureView, AnswersForAPidFromACapturingClientThenTheLowestIndex) {
  ServerState state = server();
  state.clients.push_back({3, "Idle", std::nullopt, std::nullopt, "4242", std::nullopt});
  state.clients.push_back({9, "Second", std::nullopt, std::nullopt, "4242", std::nullopt});
  SourceOutputState second = recording();
  second.client = 9;
  state.sourceOutputs = {recording(), second};
  const CaptureView view = viewOf(state);
  EXPECT_EQ(view.clientOf(4242)->applicationName, "Recorder");  // 5 and 9 capture
  state.sourceOutputs.clear();
  EXPECT_EQ(viewOf(state).clientOf(4242)->applicationName, "Idle");  // none does
  EXPECT_EQ(view.clientOf(1), nullptr);
}

}  // namespace
}  // namespace micwho::platform::pulse
