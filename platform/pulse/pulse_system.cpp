#include "platform/pulse/pulse_system.h"

#include "platform/linux/flatpak_info.h"
#include "platform/linux/proc_kernel_facts.h"

namespace micwho::platform::pulse {
namespace {

// The sandbox's application id is Flatpak's word; the server's portal id
// comes next, and what the client calls itself last. The executable comes
// from /proc.
RunningApplication applicationOf(const ClientState& client, std::int32_t pid) {
  std::optional<std::string> bundleID = sandboxApplicationID(pid);
  if (!bundleID) bundleID = client.portalAppID ? client.portalAppID : client.applicationID;
  return RunningApplication{client.applicationName, std::move(bundleID), std::nullopt};
}

}  // namespace

void PulseSystem::refresh() {
  view_ = CaptureView{};
  connection_.readServerState(state_);
  // The kernel is asked afresh for every scan, and only as far as the
  // capturing clients need.
  const std::optional<OwnConnection>& own = connection_.ownConnection();
  ProcKernelFacts kernel(own ? std::optional<std::uint32_t>(own->inode) : std::nullopt);
  view_ = viewOf(state_, own ? own->serverPID : 0, kernel, serverPeers_);
}

std::vector<CapturingProcess> PulseSystem::capturingProcesses() {
  refresh();
  std::vector<CapturingProcess> processes;
  for (const CaptureView::ProcessObject& object : view_.processObjects) {
    // A process behind several capturing clients is named by the one that
    // speaks for it.
    if (!object.pid || view_.clientOf(*object.pid) != object.client) continue;
    processes.push_back({*object.pid, applicationOf(*object.client, *object.pid)});
  }
  return processes;
}

bool PulseSystem::hearsChanges() { return connection_.subscribed() && end_.hearsParentExit(); }

Wake PulseSystem::waitForChange(double seconds) { return connection_.waitForChange(seconds); }

}  // namespace micwho::platform::pulse
