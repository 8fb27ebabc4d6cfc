// Where a watch hears of changes besides the pulse server's own events:
// PipeWire's graph, over a connection of its own, whose descriptor the
// pulse connection's waits poll beside their own.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/pipewire/graph_rules.h"
#include "platform/pipewire/pipewire_graph.h"
#include "platform/posix/end_signals.h"
#include "platform/pulse/pulse_connection.h"
#include "tests/live/live_environment.h"

namespace micwho::platform {
namespace {

using live::environment;
using live::serverRuns;

TEST(ChangesBeside, AWaitEndsWhenTheOtherSourceTellsOfAChangeAndOnlyThen) {
  if (!serverRuns()) GTEST_SKIP() << "no sound server could be started here";
  EndSignals end;
  pulse::PulseConnection connection(end);
  int pipe[2];
  ASSERT_EQ(::pipe(pipe), 0);
  bool tellsChange = false;
  int heard = 0;
  connection.hearAlso({[&] { return pipe[0]; },
                       [&] {
                         char byte = 0;
                         ++heard;
                         return ::read(pipe[0], &byte, 1) == 1 && tellsChange;
                       }});
  pulse::ServerState state;
  ASSERT_NO_THROW(connection.readServerState(state));

  ASSERT_EQ(::write(pipe[1], "x", 1), 1);
  EXPECT_EQ(connection.waitForChange(0.3), Wake::timedOut);  // told, but of nothing
  EXPECT_EQ(heard, 1);
  tellsChange = true;
  ASSERT_EQ(::write(pipe[1], "x", 1), 1);
  const double started = steadySeconds();
  EXPECT_EQ(connection.waitForChange(5), Wake::changed);
  EXPECT_LT(steadySeconds() - started, 0.1);
  ::close(pipe[0]);
  ::close(pipe[1]);
}

TEST(PipeWireGraph, ReadsTheDaemonsGraphAndHearsItChange) {
  if (environment("MICWHO_LIVE_SERVER") != "pipewire" || !serverRuns()) {
    GTEST_SKIP() << "no PipeWire daemon here";
  }
  // A module's index, as pactl prints it; empty when it would not load.
  const auto loadModule = [](const std::string& arguments) {
    FILE* loaded = ::popen(("pactl load-module " + arguments).c_str(), "r");
    char module[32] = {};
    const bool named = loaded != nullptr && std::fgets(module, sizeof module, loaded) != nullptr;
    if (loaded != nullptr) ::pclose(loaded);
    return named ? std::string(module, std::strcspn(module, "\n")) : std::string();
  };
  const auto nullSink = [&](const std::string& name) {
    return loadModule("module-null-sink sink_name=" + name);
  };
  // A loopback from the microphone, so that the capture reaches beyond it.
  const std::string loopback = loadModule("module-loopback source=testmic sink=testout");
  ASSERT_FALSE(loopback.empty());
  EndSignals end;
  pipewire::PipeWireGraph graph(end);
  pipewire::GraphState state;
  for (const double deadline = steadySeconds() + 5;;) {
    ASSERT_TRUE(graph.read(state));
    if (pipewire::reachOf(state).nodes.size() >= 2 || steadySeconds() > deadline) break;
    graph.forget();
    ::usleep(100000);
  }
  const pipewire::GraphReach reach = pipewire::reachOf(state);
  EXPECT_GE(reach.nodes.size(), 2u);
  EXPECT_GE(state.ports.size(), 4u);

  ASSERT_GE(graph.descriptor(), 0);
  EXPECT_FALSE(graph.heard());
  // Whether the daemon tells of a change within the time given.
  const auto heardWithin = [&](double seconds) {
    for (const double deadline = steadySeconds() + seconds; steadySeconds() < deadline;) {
      pollfd ready{graph.descriptor(), POLLIN, 0};
      if (::poll(&ready, 1, 50) > 0 && graph.heard()) return true;
    }
    return false;
  };
  // A client that comes and goes without a node (pw-link lists the ports and
  // leaves) changes no graph; a sink with its ports does.
  ASSERT_EQ(std::system("pw-link --output >/dev/null"), 0);
  EXPECT_FALSE(heardWithin(0.5));
  const std::string heard = nullSink("heard");
  ASSERT_FALSE(heard.empty());
  EXPECT_TRUE(heardWithin(2));

  // Forgotten, the graph tells nothing of a sink that comes; the next read
  // asks for it whole, the new sink's nodes with it.
  graph.forget();
  const std::string unheard = nullSink("unheard");
  ASSERT_FALSE(unheard.empty());
  EXPECT_FALSE(heardWithin(1));
  pipewire::GraphState again;
  ASSERT_TRUE(graph.read(again));
  EXPECT_GT(again.nodes.size(), state.nodes.size());
  EXPECT_EQ(std::system(("pactl unload-module " + heard + " && pactl unload-module " + unheard +
                         " && pactl unload-module " + loopback)
                            .c_str()),
            0);
}

}  // namespace
}  // namespace micwho::platform
