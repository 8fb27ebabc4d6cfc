#pragma once

#include <optional>
#include <vector>

#include "platform/capture_source.h"
#include "platform/linux/proc_kernel_facts.h"
#include "platform/pipewire/graph_state.h"
#include "platform/pipewire/pipewire_graph.h"
#include "platform/posix/end_signals.h"

namespace micwho::platform::pipewire {

// Who captures, as PipeWire's graph alone tells, for a PipeWire that runs
// without its pulse server: the clients whose running nodes the
// microphone's audio reaches, each the process that the kernel confirms
// for its connection to the daemon.
class GraphSystem {
 public:
  explicit GraphSystem(EndSignals& end);

  // Absent when no daemon answers. Throws WaitCutShort when an end signal
  // cuts the wait for it short.
  std::optional<std::vector<CapturingProcess>> capturingProcesses();

  // The graph's own changes and the parent's exit, while connected.
  bool hearsChanges() const;
  Wake waitForChange(double seconds);

  // Stops hearing the graph, for while another server answers.
  void release() { graph_.forget(); }

  // The daemon, as the last scan found it: its hold on a sound card is no
  // recording.
  std::vector<std::int32_t> serverProcesses() const {
    return daemon_ > 0 ? std::vector<std::int32_t>{daemon_} : std::vector<std::int32_t>{};
  }

 private:
  PipeWireGraph graph_;
  EndSignals& end_;
  KernelMemory kernelMemory_;
  GraphState state_;
  std::int32_t daemon_ = 0;
};

}  // namespace micwho::platform::pipewire
