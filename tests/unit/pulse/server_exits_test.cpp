/*
 * Checks by which ways captured sound leaves the server: the files its pipe sinks write to, and
 * whether it leaves the machine. Each case changes a fresh state from server(), has CaptureRouting
 * work out where capture flows, optionally with PipeWire's graph, and compares what exitsOf makes
 * of it. The sound has to come from the microphone, as the same routes fed from a player's monitor
 * count for nothing.
 */
#include "platform/pulse/server_exits.h"

#include <gtest/gtest.h>

namespace micwho::platform::pulse {
namespace {

// Sources, modules and sinks are numbered apart, so a value may recur: 3 is both the pipe module
// and the player's sink.
constexpr std::uint32_t kMic = 0, kPlayerMonitor = 101;
constexpr std::uint32_t kPipeModule = 3, kTunnelModule = 4, kRTPModule = 5, kLoopModule = 6;
constexpr std::uint32_t kPipeSink = 1, kTunnelSink = 2, kPlayerSink = 3;

// A microphone and a player's sink with its monitor; a pipe sink and a tunnel
// sink, each of its own module.
ServerState server() {
  ServerState state;
  state.sources = {{kMic, std::nullopt}, {kPlayerMonitor, kPlayerSink}};
  state.modules = {{kPipeModule, "module-pipe-sink"},
                   {kTunnelModule, "module-tunnel-sink-new"},
                   {kRTPModule, "module-rtp-send"},
                   {kLoopModule, "module-loopback"}};
  // Comes first in the list because the cases reach the pipe sink as sinks[0].
  state.sinks.emplace_back().index = kPipeSink;
  // The owner ties a sink to its module's name, which is what sets a pipe or tunnel sink apart
  // from the player's plain one.
  state.sinks.back().ownerModule = kPipeModule;
  state.sinks.back().device = "/run/user/1000/fifo";
  state.sinks.emplace_back().index = kTunnelSink;
  state.sinks.back().ownerModule = kTunnelModule;
  state.sinks.emplace_back().index = kPlayerSink;
  return state;
}

// A stream of a module that records `source`, and one that plays into `sink`.
void moduleStreams(ServerState& state, std::uint32_t module, std::uint32_t source,
                   std::optional<std::uint32_t> sink) {
  SourceOutputState capture;
  capture.route.ownerModule = module;
  capture.source = source;
  capture.rate = 44100;
  state.sourceOutputs.push_back(capture);
  // Both streams carry the same module, and that links what is recorded to what is played. Without
  // a sink the module just records, as an RTP sender does.
  if (sink) state.sinkInputs.push_back({0, {std::nullopt, module, std::nullopt}, *sink, false});
}

TEST(ServerExits, CaptureLeavesThroughThePipesAndSendersItReaches) {
  const struct {
    const char* what;
    void (*change)(ServerState&);
    std::vector<std::string> pipes;
    bool leavesMachine;
    // Empty except in the PipeWire row, where no stream exists and node 90, set as the pipe sink's
    // objectID, is the whole route.
    pipewire::GraphReach graph = {};
  } cases[] = {
      {"nothing routed", [](ServerState&) {}, {}, false},
      {"the microphone looped into the pipe sink",
       [](ServerState& s) { moduleStreams(s, kLoopModule, kMic, kPipeSink); },
       {"/run/user/1000/fifo"},
       false},
      {"a player's monitor looped into the pipe sink",
       [](ServerState& s) { moduleStreams(s, kLoopModule, kPlayerMonitor, kPipeSink); },
       {},
       false},
      {"the same loop, corked",
       [](ServerState& s) {
         moduleStreams(s, kLoopModule, kMic, kPipeSink);
         // Just the recording half is corked; the playing half stays, and that alone carries no
         // capture.
         s.sourceOutputs.back().corked = true;
       },
       {},
       false},
      {"PipeWire's graph links the microphone into the pipe sink",
       [](ServerState& s) { s.sinks[0].objectID = 90; },
       {"/run/user/1000/fifo"},
       false,
       {.nodes = {90}, .receivingClients = {}}},
      {"a pipe sink that names no file",
       [](ServerState& s) {
         // The route into the sink remains, but there is no path to report.
         s.sinks[0].device.reset();
         moduleStreams(s, kLoopModule, kMic, kPipeSink);
       },
       {},
       false},
      {"the microphone looped into a tunnel sink",
       [](ServerState& s) { moduleStreams(s, kLoopModule, kMic, kTunnelSink); },
       {},
       true},
      {"an RTP sender recording the microphone",
       [](ServerState& s) { moduleStreams(s, kRTPModule, kMic, std::nullopt); },
       {},
       true},
      {"an RTP sender recording a player's monitor",
       [](ServerState& s) { moduleStreams(s, kRTPModule, kPlayerMonitor, std::nullopt); },
       {},
       false},
  };
  for (const auto& c : cases) {
    ServerState state = server();
    c.change(state);
    const ServerExits exits = exitsOf(state, CaptureRouting(state, c.graph));
    EXPECT_EQ(exits.pipes, c.pipes) << c.what;
    EXPECT_EQ(exits.leavesMachine, c.leavesMachine) << c.what;
  }
}

}  // namespace
}  // namespace micwho::platform::pulse
