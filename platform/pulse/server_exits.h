#pragma once

#include <string>
#include <vector>

#include "platform/pulse/capture_rules.h"
#include "platform/pulse/server_state.h"

namespace micwho::platform::pulse {

// Where the server's own modules take capture out of it, rather than a
// client's recording stream.
struct ServerExits {
  // The pipes (FIFOs) that a pipe sink fed with capture writes into: whoever
  // reads one receives the audio.
  std::vector<std::string> pipes;
  // An RTP sender records capture, or a tunnel sink is fed with it: the
  // audio leaves the machine, and only the server on this one sends it.
  bool leavesMachine = false;
};

ServerExits exitsOf(const ServerState& state, const CaptureRouting& routing);

}  // namespace micwho::platform::pulse
