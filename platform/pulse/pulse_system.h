#pragma once

#include <memory>

#include "platform/capture_source.h"
#include "platform/change_events.h"
#include "platform/linux/proc_kernel_facts.h"
#include "platform/pipewire/graph_rules.h"
#include "platform/pipewire/pipewire_graph.h"
#include "platform/posix/end_signals.h"
#include "platform/pulse/capture_view.h"
#include "platform/pulse/pulse_connection.h"

namespace micwho::platform::pulse {

// Who captures, as the sound server's recording streams and the kernel's
// record of their clients' connections tell, and, where the server is
// PipeWire's, its own graph: the links that no recording stream shows. Each
// answer reads the server's state afresh; each process comes once, with what
// is known of it.
class PulseSystem final : public CaptureSource, public ChangeEvents {
 public:
  explicit PulseSystem(EndSignals& end);

  // Throws SoundServerError when the server cannot be reached or does not
  // answer.
  std::vector<CapturingProcess> capturingProcesses() override;
  std::string_view serviceName() const override { return "sound server"; }

  // The server's own events on the same connection, and the parent's exit
  // through a pidfd: with both, a watch needs no polling.
  bool hearsChanges() override;
  Wake waitForChange(double seconds) override;

  // Every wait from here on also ends when `beside` tells of a change.
  void hearAlso(ChangesBeside beside) { connection_.hearAlso(std::move(beside)); }

  // The processes of the server that the last answer came from: the pulse
  // server, and PipeWire's daemon behind it. What they hold of a sound card
  // is theirs, and their clients are what they report.
  std::vector<std::int32_t> serverProcesses();

 private:
  void refresh();
  bool readGraph(const ServerState& state);
  void askKernel();
  RunningApplication applicationOf(std::int32_t pid);

  PulseConnection connection_;
  pipewire::PipeWireGraph graph_;
  EndSignals& end_;
  ServerState state_;
  // Where the last scan's read of the graph found capture to go, beside the
  // pulse server's state; empty where it read no graph.
  pipewire::GraphReach reach_;
  bool graphRead_ = false;
  CaptureView view_;
  // What the kernel said during the last scan, kept for identifying the
  // processes it found.
  std::unique_ptr<ProcKernelFacts> kernel_;
  ServerPeers serverPeers_;
  KernelMemory kernelMemory_;
  std::int32_t lastServer_ = 0;
  // PipeWire's daemon as the last read of its graph found it; 0 where the
  // scan read no graph or found no daemon.
  std::int32_t daemon_ = 0;
  std::int32_t lastDaemon_ = 0;
};

}  // namespace micwho::platform::pulse
