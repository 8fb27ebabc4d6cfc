#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/linux/kernel_facts.h"
#include "platform/pulse/client_attribution.h"
#include "platform/pulse/server_state.h"

namespace micwho::platform::pulse {

// The server as the scan sees it: whether it has a capture source, and one
// process object per client, in the server's order, with the process behind
// each capturing one.
struct CaptureView {
  struct ProcessObject {
    const ClientState* client;
    std::optional<std::int32_t> pid;  // set for the capturing ones only
  };

  bool hasCaptureSource = false;
  std::vector<ProcessObject> processObjects;

  // The capturing client that speaks for pid: the lowest index among them, so
  // an unchanged server always gives the same answer.
  const ClientState* clientOf(std::int32_t pid) const;
};

// serverPID: the pulse server's pid, as the kernel gives it for micwho's own
// connection; 0 when unknown.
CaptureView viewOf(const ServerState& state, std::int32_t serverPID, KernelFacts& kernel,
                   ServerPeers& peers);

}  // namespace micwho::platform::pulse
