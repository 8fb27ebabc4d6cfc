#include "platform/pipewire/graph_system.h"

#include <algorithm>

#include "platform/linux/server_sight.h"
#include "platform/pipewire/graph_recorders.h"

namespace micwho::platform::pipewire {

GraphSystem::GraphSystem(EndSignals& end) : graph_(end), end_(end) { graph_.heedStates(); }

// The daemon is the process that holds the far end of micwho's own
// connection to it, as the kernel tells: no client's word names it.
std::optional<std::vector<CapturingProcess>> GraphSystem::capturingProcesses() {
  if (!graph_.read(state_)) return std::nullopt;
  ProcKernelFacts kernel({graph_.ownConnection(), {}}, {}, kernelMemory_);
  daemon_ = kernel.serverPID();
  // Out of sight, every pid the daemon records is one of another pid
  // namespace, its own clients' among them: a recording cannot be told.
  if (serverOutOfSight(sightOf(graph_.ownConnection(), kernel)) &&
      !recordingClients(state_).empty()) {
    throw OutOfSightError();
  }
  std::vector<CapturingProcess> processes;
  for (const GraphRecorder& recorder : recordersOf(state_, kernel)) {
    processes.push_back({recorder.pid, applicationOf(recorder, state_, kernel)});
  }
  return processes;
}

bool GraphSystem::hearsChanges() const { return graph_.connected() && end_.hearsParentExit(); }

// What the daemon tells that changes no node, port, link or node's state
// (a client that connects, a volume) is read and waited past.
Wake GraphSystem::waitForChange(double seconds) {
  const double deadline = steadySeconds() + seconds;
  for (;;) {
    std::vector<pollfd> fds;
    if (const int fd = graph_.descriptor(); fd >= 0) fds.push_back({fd, POLLIN, 0});
    const Wake wake = pollUntil(fds, std::max(0.0, deadline - steadySeconds()), end_);
    if (wake != Wake::changed || graph_.heard()) return wake;
  }
}

}  // namespace micwho::platform::pipewire
