#include "platform/pulse/pulse_system.h"

#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>

#include "platform/linux/process_application.h"
#include "platform/linux/server_sight.h"
#include "platform/pipewire/graph_rules.h"
#include "platform/pulse/server_records.h"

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

// Where it may change the report, and only there, PipeWire's graph is read
// and followed: without a PipeWire daemon, or when its graph cannot be read,
// the recording streams alone tell. Whether it reaches any node decides
// whether the server's routing is read too.
bool PulseSystem::readGraph(const ServerState& state) {
  reach_ = {};
  graphRead_ = false;
  // micwho's own connection to the graph owns no node.
  const std::string own = std::to_string(::getpid());
  if (!graphMayAdd(state, [&](const ClientState& c) { return c.securePID == own; })) {
    graph_.forget();
    return false;
  }
  pipewire::GraphState graph;
  if (!graph_.read(graph) || !holdsOwnClient(graph, state)) return false;
  graphRead_ = true;
  reach_ = pipewire::reachOf(graph);
  return !reach_.nodes.empty();
}

// The kernel is asked afresh for every scan, and only as far as the scan
// needs, through one set of facts that knows both of micwho's connections:
// the pulse server's, and the graph's where it was read. PipeWire's daemon
// is the process that holds the far end of the second, as the kernel tells:
// no client's word names it, and on a stock install no client of PipeWire's
// is its own. Each is most likely where it was.
void PulseSystem::askKernel() {
  ServerLead server{connection_.ownConnection(), pulseServerRecords(state_)};
  if (lastServer_ > 0) server.hints.push_back(lastServer_);
  ServerLead daemon;
  if (graphRead_) {
    daemon.own = graph_.ownConnection();
    if (lastDaemon_ > 0) daemon.hints.push_back(lastDaemon_);
  }
  kernel_ = std::make_unique<ProcKernelFacts>(
      std::move(server), ServerListeners{listeningTCPPorts(state_), listeningUnixPaths(state_)},
      kernelMemory_, std::move(daemon));
  daemon_ = graphRead_ ? kernel_->daemonPID() : 0;
  if (daemon_ > 0) lastDaemon_ = daemon_;
}

// Each scan reads, in order, the server's state and between its two rounds
// the graph, then asks the kernel; one routing of what they tell decides
// both the report and what the watch listens for.
void PulseSystem::refresh() {
  view_ = CaptureView{};
  kernel_.reset();
  reach_ = {};
  graphRead_ = false;
  daemon_ = 0;
  // The graph is read only where it may change the report: a new
  // connection to PipeWire's daemon costs about a fifth of a one-shot run.
  // Where it cannot, a watch forgets it and hears nothing of it: every
  // stream that starts or sound that plays would otherwise cost a handful
  // of wakeups. The pulse server tells of the clients that may make it
  // matter (see clientMayOpenGraph).
  connection_.readServerState(state_,
                              [this](const ServerState& state) { return readGraph(state); });
  askKernel();
  const CaptureRouting routing(state_, reach_);
  view_ = viewOf(state_, routing, *kernel_, serverPeers_, daemon_);
  // "Nobody records" is still whole out of sight: the server lists every
  // recording, seen or not.
  if (view_.restsOnSight && serverOutOfSight(sightOf(connection_.ownConnection(), *kernel_))) {
    throw OutOfSightError();
  }
  if (!view_.capturers.empty()) lastServer_ = kernel_->serverPID();
  const bool uncertain =
      std::any_of(view_.capturers.begin(), view_.capturers.end(),
                  [](const Capturer& capturer) { return !capturer.describedBy; });
  connection_.setReportBasis(basisOf(state_, routing, uncertain));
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
