// What following the microphone through PipeWire's graph costs: the rules
// over a graph of N nodes, and, against the daemon that MICWHO_BENCH_SERVER
// names (bench/graph_read starts one with 200 nodes), reading its graph over a
// kept connection (a watch's scan) and over a new one (a one-shot run).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "platform/pipewire/graph_rules.h"
#include "platform/pipewire/pipewire_graph.h"
#include "platform/posix/end_signals.h"

namespace {

using namespace micwho::platform::pipewire;

// The microphone and, for every four further nodes, a loopback from it into
// a sink whose monitor a stream records; each node has two ports a side.
GraphState loopbacks(int nodes) {
  GraphState graph;
  std::uint32_t id = 1;
  const auto node = [&](const char* mediaClass, std::optional<std::string> group) {
    graph.nodes.push_back({id, 50, mediaClass, std::move(group), std::nullopt, std::nullopt});
    return id++;
  };
  const auto port = [&](std::uint32_t owner, bool output, bool monitor) {
    graph.ports.push_back({id, owner, output, monitor});
    return id++;
  };
  const auto link = [&](std::uint32_t from, std::uint32_t to) {
    graph.links.push_back({from, to});
  };
  const std::uint32_t mic = node("Audio/Source", std::nullopt);
  const std::uint32_t micPorts[] = {port(mic, true, false), port(mic, true, false)};
  for (int n = 1; n + 4 <= nodes; n += 4) {
    const std::string group = "loop-" + std::to_string(n);
    const std::uint32_t capture = node("Stream/Input/Audio", group);
    const std::uint32_t playback = node("Stream/Output/Audio", group);
    const std::uint32_t sink = node("Audio/Sink", std::nullopt);
    const std::uint32_t recorder = node("Stream/Input/Audio", std::nullopt);
    for (int channel = 0; channel < 2; ++channel) {
      link(micPorts[channel], port(capture, false, false));
      link(port(playback, true, false), port(sink, false, false));
      link(port(sink, true, true), port(recorder, false, false));
    }
  }
  return graph;
}

void BM_GraphRules(benchmark::State& state) {
  const GraphState graph = loopbacks(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(reachOf(graph));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_GraphRules)->Arg(20)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond);

bool daemonRuns(benchmark::State& state) {
  if (std::getenv("MICWHO_BENCH_SERVER") != nullptr) return true;
  state.SkipWithError("no PipeWire daemon: run bench/graph_read");
  return false;
}

void BM_GraphReadOverKeptConnection(benchmark::State& state) {
  if (!daemonRuns(state)) return;
  micwho::platform::EndSignals end;
  PipeWireGraph pipewire(end);
  GraphState graph;
  if (!pipewire.read(graph)) return state.SkipWithError("the daemon did not answer");
  for (auto _ : state) {
    pipewire.read(graph);
    benchmark::DoNotOptimize(reachOf(graph));
  }
  state.counters["nodes"] = static_cast<double>(graph.nodes.size());
}
BENCHMARK(BM_GraphReadOverKeptConnection)->Unit(benchmark::kMillisecond);

void BM_GraphReadOverNewConnection(benchmark::State& state) {
  if (!daemonRuns(state)) return;
  micwho::platform::EndSignals end;
  for (auto _ : state) {
    PipeWireGraph pipewire(end);
    GraphState graph;
    pipewire.read(graph);
    benchmark::DoNotOptimize(reachOf(graph));
  }
}
BENCHMARK(BM_GraphReadOverNewConnection)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
