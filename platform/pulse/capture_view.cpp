#include "platform/pulse/capture_view.h"

#include <algorithm>
#include <charconv>
#include <string>

#include "platform/pulse/capture_rules.h"
#include "platform/pulse/client_attribution.h"

namespace micwho::platform::pulse {
namespace {

std::optional<std::int32_t> parsePID(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::int32_t pid = 0;
  const char* end = text->data() + text->size();
  const auto result = std::from_chars(text->data(), end, pid);
  if (result.ec != std::errc() || result.ptr != end) return std::nullopt;
  return pid;
}

// How PipeWire records the pulse server as a peer: the record it made of
// micwho's own connection, which goes through the pulse server too.
std::optional<std::string> pulseServerRecord(const ServerState& state, std::int32_t serverPID) {
  for (const ClientState& client : state.clients) {
    if (client.index == state.ownClientIndex && client.securePID) return client.securePID;
  }
  if (serverPID > 0) return std::to_string(serverPID);
  return std::nullopt;
}

// Only PipeWire's own record of a client that talks to it directly is the
// kernel's word; on PulseAudio the same property is the client's to set.
std::optional<std::int32_t> securePIDOf(const ClientState& client, const ServerState& state,
                                        const std::optional<std::string>& pulseServer) {
  if (!state.isPipeWire || !client.securePID || client.securePID == pulseServer) {
    return std::nullopt;
  }
  const std::optional<std::int32_t> pid = parsePID(client.securePID);
  if (pid && *pid > 0) return pid;
  return std::nullopt;
}

}  // namespace

CaptureView viewOf(const ServerState& state, std::int32_t serverPID, KernelFacts& kernel,
                   ServerPeers& peers) {
  CaptureView view;
  const CaptureRouting routing(state);
  view.hasCaptureSource = routing.hasCaptureSource();
  const std::vector<Capture> captures = capturesByClient(state, routing);
  const std::optional<std::string> pulseServer = pulseServerRecord(state, serverPID);

  // micwho's own client is left out: it records nothing, and its connection
  // is left out of the kernel's list too.
  std::vector<ClientClaim> claims;
  std::vector<std::size_t> claimedClient;
  for (std::size_t i = 0; i < state.clients.size(); ++i) {
    const ClientState& client = state.clients[i];
    if (client.index == state.ownClientIndex) continue;
    claims.push_back({client.index, parsePID(client.processID), client.processBinary,
                      securePIDOf(client, state, pulseServer), captures[i], client.saysItIsDaemon});
    claimedClient.push_back(i);
  }
  const std::vector<std::optional<std::int32_t>> pids =
      view.hasCaptureSource ? attributeProcesses(claims, serverPID, kernel, peers)
                            : std::vector<std::optional<std::int32_t>>(claims.size());

  view.processObjects.reserve(state.clients.size());
  for (const ClientState& client : state.clients) view.processObjects.push_back({&client, {}});
  for (std::size_t c = 0; c < claims.size(); ++c) {
    view.processObjects[claimedClient[c]].pid = pids[c];
  }
  return view;
}

const ClientState* CaptureView::clientOf(std::int32_t pid) const {
  const ClientState* best = nullptr;
  for (const ProcessObject& object : processObjects) {
    if (object.pid == pid && (best == nullptr || object.client->index < best->index)) {
      best = object.client;
    }
  }
  return best;
}

}  // namespace micwho::platform::pulse
