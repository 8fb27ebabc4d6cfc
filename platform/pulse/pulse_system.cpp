#include "platform/pulse/pulse_system.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "platform/linux/process_application.h"
#include "platform/linux/server_sight.h"
#include "platform/pipewire/graph_rules.h"
#include "platform/pulse/server_exits.h"

namespace micwho::platform::pulse {
namespace {

// Whether the graph is that of the daemon behind the pulse server: it lists
// micwho's own pulse client, under the same id and with the same record of
// the pulse server as its peer. PULSE_SERVER may name another user's server
// while PipeWire's default is the user's own.
bool holdsOwnClient(const pipewire::GraphState& graph, const ServerState& state) {
  const auto own =
      std::find_if(state.clients.begin(), state.clients.end(),
                   [&](const ClientState& c) { return c.index == state.ownClientIndex; });
  if (own == state.clients.end() || !own->objectID || !own->securePID) return false;
  return std::any_of(graph.clients.begin(), graph.clients.end(),
                     [&](const pipewire::GraphClient& client) {
                       return client.id == *own->objectID && client.securePID == own->securePID;
                     });
}

}  // namespace

// A watch hears PipeWire's graph as well, while the last scan read it: a
// link made by hand, or a JACK client's, tells the pulse server nothing that
// a watch listens for.
PulseSystem::PulseSystem(EndSignals& end) : connection_(end), graph_(end), end_(end) {
  connection_.hearAlso({[this] { return graph_.descriptor(); }, [this] { return graph_.heard(); }});
}

// Without a PipeWire daemon, or when its graph cannot be read, the recording
// streams alone tell. The daemon is the process that holds the far end of
// micwho's own connection to the graph, as the kernel tells: no client's
// word names it, and on a stock install no client of PipeWire's is its own.
void PulseSystem::addGraph(ServerState& state) {
  if (!state.isPipeWire) return;
  pipewire::GraphState graph;
  if (!graph_.read(graph) || !holdsOwnClient(graph, state)) return;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::vector<std::int32_t> hints;
  if (lastDaemon_ > 0) hints.push_back(lastDaemon_);
  ProcKernelFacts daemonFacts(graph_.ownConnection(), std::move(hints), {},
                              runtime != nullptr ? runtime : "", daemonMemory_);
  daemon_ = daemonFacts.serverPID();
  if (daemon_ > 0) lastDaemon_ = daemon_;
  pipewire::GraphReach reach = pipewire::reachOf(graph);
  state.graph.reachedObjects = std::move(reach.nodes);
  state.graph.receivingClients = std::move(reach.receivingClients);
}

// The kernel is asked afresh for every scan, and only as far as the scan
// needs. The server is most likely where it was.
void PulseSystem::askKernel(const ServerState& state) {
  std::vector<std::int32_t> serverHints = pulseServerRecords(state);
  if (lastServer_ > 0) serverHints.push_back(lastServer_);
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  kernel_ = std::make_unique<ProcKernelFacts>(
      connection_.ownConnection(), std::move(serverHints),
      ServerListeners{listeningTCPPorts(state), listeningUnixPaths(state)},
      runtime != nullptr ? runtime : "", kernelMemory_);
}

void PulseSystem::refresh() {
  view_ = CaptureView{};
  kernel_.reset();
  daemon_ = 0;
  // The graph is read only where it may change the report: a new
  // connection to PipeWire's daemon costs about a fifth of a one-shot run.
  // Where it cannot, a watch forgets it and hears nothing of it: every
  // stream that starts or sound that plays would otherwise cost a handful
  // of wakeups. The pulse server tells of the clients that may make it
  // matter (see clientMayOpenGraph).
  connection_.readServerState(state_, [this](ServerState& state) {
    // micwho's own connection to the graph owns no node.
    const std::string own = std::to_string(::getpid());
    if (graphMayAdd(state, [&](const ClientState& c) { return c.securePID == own; })) {
      addGraph(state);
    } else {
      graph_.forget();
    }
  });
  askKernel(state_);
  view_ = viewOf(state_, *kernel_, serverPeers_, daemon_);
  // "Nobody records" is still whole out of sight: the server lists every
  // recording, seen or not.
  if (view_.restsOnSight && serverOutOfSight(sightOf(connection_.ownConnection(), *kernel_))) {
    throw OutOfSightError();
  }
  if (!view_.capturers.empty()) lastServer_ = kernel_->serverPID();
  const bool uncertain =
      std::any_of(view_.capturers.begin(), view_.capturers.end(),
                  [](const Capturer& capturer) { return !capturer.describedBy; });
  connection_.setReportBasis(basisOf(state_, uncertain));
}

// What the client that describes pid says of itself. PipeWire's portal id is
// left out: it is read from the same /.flatpak-info as the sandbox's id,
// without Flatpak's check.
RunningApplication PulseSystem::applicationOf(std::int32_t pid) {
  std::optional<ClientWords> words;
  if (const ClientState* client = view_.clientOf(pid)) {
    words = {client->applicationName, client->applicationID};
  }
  return applicationOfProcess(pid, words, *kernel_);
}

std::vector<CapturingProcess> PulseSystem::capturingProcesses() {
  refresh();
  std::vector<CapturingProcess> processes;
  for (const Capturer& capturer : view_.capturers) {
    const bool listed = std::any_of(processes.begin(), processes.end(),
                                    [&](const auto& p) { return p.pid == capturer.pid; });
    if (!listed) processes.push_back({capturer.pid, applicationOf(capturer.pid)});
  }
  return processes;
}

std::vector<std::int32_t> PulseSystem::serverProcesses() {
  std::vector<std::int32_t> pids;
  if (!kernel_) return pids;
  // Without the socket diagnostics, the process that made the listener.
  std::int32_t server = kernel_->serverPID();
  if (server <= 0 && connection_.ownConnection()) server = connection_.ownConnection()->serverPID;
  if (server > 0) pids.push_back(server);
  if (daemon_ > 0) pids.push_back(daemon_);
  return pids;
}

bool PulseSystem::hearsChanges() { return connection_.subscribed() && end_.hearsParentExit(); }

Wake PulseSystem::waitForChange(double seconds) { return connection_.waitForChange(seconds); }

}  // namespace micwho::platform::pulse
