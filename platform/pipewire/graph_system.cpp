#include "platform/pipewire/graph_system.h"

#include <algorithm>
#include <cstdlib>

#include "platform/pipewire/graph_recorders.h"

namespace micwho::platform::pipewire {

GraphSystem::GraphSystem(EndSignals& end) : graph_(end), end_(end) { graph_.heedStates(); }

// The sandbox's application id is Flatpak's word, checked against Flatpak's
// record; else what the client calls itself, where its words are this
// process's.
RunningApplication GraphSystem::applicationOf(std::int32_t pid, const GraphClient* describedBy,
                                              KernelFacts& kernel) const {
  RunningApplication application;
  application.bundleIdentifier = kernel.sandboxApplicationID(pid);
  if (describedBy != nullptr) {
    application.localizedName = describedBy->applicationName;
    if (!application.bundleIdentifier) application.bundleIdentifier = describedBy->applicationID;
  }
  if (const ProcessIdentity* identity = kernel.identityOf(pid);
      identity != nullptr && !identity->executable.empty()) {
    application.executablePath = identity->executable;
  }
  return application;
}

// The daemon is the process that holds the far end of micwho's own
// connection to it, as the kernel tells: no client's word names it.
std::optional<std::vector<CapturingProcess>> GraphSystem::capturingProcesses() {
  if (!graph_.read(state_)) return std::nullopt;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  ProcKernelFacts kernel(graph_.ownConnection(), {}, {}, runtime != nullptr ? runtime : "",
                         kernelMemory_);
  daemon_ = kernel.serverPID();
  std::vector<CapturingProcess> processes;
  for (const GraphRecorder& recorder : recordersOf(state_, kernel)) {
    const auto client =
        std::find_if(state_.clients.begin(), state_.clients.end(),
                     [&](const GraphClient& c) { return c.id == recorder.describedBy; });
    const GraphClient* describedBy = client != state_.clients.end() ? &*client : nullptr;
    processes.push_back({recorder.pid, applicationOf(recorder.pid, describedBy, kernel)});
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
