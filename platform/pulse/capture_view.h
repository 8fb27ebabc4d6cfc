#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/pulse/server_state.h"

namespace micwho::platform::pulse {

// Whether a source output is someone capturing audio input: a client's
// stream, running, from a real source, and not a level meter.
bool countsAsCapture(const SourceOutputState& output, const ServerState& state);

// The process behind a client. PipeWire's own record of the peer wins, unless
// it is the pulse server's (the same as our own client's), in which case the
// client's claim is all there is.
std::optional<std::int32_t> clientPID(const ClientState& client,
                                      const std::optional<std::string>& ownSecurePID);

// The server as the scan sees it: the default source, and one process object
// per client in the server's order.
struct CaptureView {
  struct ProcessObject {
    const ClientState* client;
    std::optional<std::int32_t> pid;
    bool capturing;
  };

  bool hasDefaultSource = false;
  std::vector<ProcessObject> processObjects;

  // The client that speaks for pid: a capturing one first, then the lowest
  // index, so an unchanged server always gives the same answer.
  const ClientState* clientOf(std::int32_t pid) const;
};

CaptureView viewOf(const ServerState& state);

}  // namespace micwho::platform::pulse
