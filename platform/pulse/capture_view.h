#pragma once

#include <cstdint>
#include <vector>

#include "platform/linux/kernel_facts.h"
#include "platform/pulse/capture_rules.h"
#include "platform/pulse/client_attribution.h"
#include "platform/pulse/server_state.h"

namespace micwho::platform::pulse {

// The server as the scan sees it: whether it has a capture source, and each
// process behind a capturing client.
struct CaptureView {
  bool hasCaptureSource = false;
  std::vector<Capturer> capturers;  // a pid may stand more than once
  // Whether some capture is known only as far as micwho sees every process:
  // a client named by its own word or PipeWire's record alone, a connection
  // or a pipe that no process micwho sees holds, audio the server sends on.
  // Where the server is out of micwho's sight, that capture's process may be
  // out of it too (serverOutOfSight, platform/linux/server_sight.h).
  bool restsOnSight = false;

  // The client that speaks for pid: the lowest index among those that
  // describe it, so an unchanged server always gives the same answer.
  const ClientState* clientOf(std::int32_t pid) const;
};

// routing: the scan's, of state. daemon: PipeWire's daemon as the kernel
// shows it; 0 where it is not known.
CaptureView viewOf(const ServerState& state, const CaptureRouting& routing, KernelFacts& kernel,
                   ServerPeers& peers, std::int32_t daemon = 0);

}  // namespace micwho::platform::pulse
