#include "platform/pulse/pulse_system.h"

#include <algorithm>
#include <cstdlib>

namespace micwho::platform::pulse {

void PulseSystem::refresh() {
  view_ = CaptureView{};
  connection_.readServerState(state_);
  // The kernel is asked afresh for every scan, and only as far as the
  // capturing clients need. The server is most likely where it was.
  std::vector<std::int32_t> serverHints = pulseServerRecords(state_);
  if (lastServer_ > 0) serverHints.push_back(lastServer_);
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  kernel_ = std::make_unique<ProcKernelFacts>(connection_.ownConnection(), std::move(serverHints),
                                              runtime != nullptr ? runtime : "");
  view_ = viewOf(state_, *kernel_, serverPeers_);
  if (!view_.capturers.empty()) lastServer_ = kernel_->serverPID();
}

// The sandbox's application id is Flatpak's word, checked against Flatpak's
// record; else what the client calls itself. PipeWire's portal id is left
// out: it is read from the same /.flatpak-info without that check. A process
// that no client's words describe is known by what the kernel says alone.
RunningApplication PulseSystem::applicationOf(std::int32_t pid) {
  RunningApplication application;
  application.bundleIdentifier = kernel_->sandboxApplicationID(pid);
  if (const ClientState* client = view_.clientOf(pid)) {
    application.localizedName = client->applicationName;
    if (!application.bundleIdentifier) application.bundleIdentifier = client->applicationID;
  }
  if (const ProcessIdentity* identity = kernel_->identityOf(pid);
      identity != nullptr && !identity->executable.empty()) {
    application.executablePath = identity->executable;
  }
  return application;
}

std::vector<CapturingProcess> PulseSystem::capturingProcesses() {
  refresh();
  std::vector<CapturingProcess> processes;
  for (const CaptureView::Capturer& capturer : view_.capturers) {
    const bool listed = std::any_of(processes.begin(), processes.end(),
                                    [&](const auto& p) { return p.pid == capturer.pid; });
    if (!listed) processes.push_back({capturer.pid, applicationOf(capturer.pid)});
  }
  return processes;
}

bool PulseSystem::hearsChanges() { return connection_.subscribed() && end_.hearsParentExit(); }

Wake PulseSystem::waitForChange(double seconds) { return connection_.waitForChange(seconds); }

}  // namespace micwho::platform::pulse
