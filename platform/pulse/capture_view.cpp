#include "platform/pulse/capture_view.h"

#include <set>
#include <string>

#include "platform/pulse/client_attribution.h"
#include "platform/pulse/server_exits.h"
#include "platform/pulse/server_records.h"

namespace micwho::platform::pulse {
namespace {

// What PipeWire's pulse server sets on the clients it makes for the
// connections of the pulse protocol.
constexpr const char* kPulseClientAPI = "pipewire-pulse";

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

// Whoever reads a pipe that capture is written into receives it. Where micwho
// cannot see the pipe, and where the audio leaves the machine, only the
// server is known to send it on. A pipe's readers are those micwho sees.
void addExits(CaptureView& view, const ServerExits& exits, KernelFacts& kernel) {
  if (exits.pipes.empty() && !exits.leavesMachine) return;
  view.restsOnSight = true;
  const std::int32_t server = kernel.serverPID();
  bool throughServer = exits.leavesMachine;
  for (const std::string& pipe : exits.pipes) {
    const std::optional<std::vector<std::int32_t>> readers = kernel.pipeReaders(pipe);
    if (!readers) throughServer = true;
    for (const std::int32_t reader : readers.value_or(std::vector<std::int32_t>{})) {
      if (reader != server) view.capturers.push_back({reader, nullptr});
    }
  }
  if (throughServer && server > 0) view.capturers.push_back({server, nullptr});
}

}  // namespace

CaptureView viewOf(const ServerState& state, const CaptureRouting& routing, KernelFacts& kernel,
                   ServerPeers& peers, std::int32_t daemon) {
  CaptureView view;
  view.hasCaptureSource = routing.hasCaptureSource();
  if (!view.hasCaptureSource) return view;
  const std::vector<Capture> captures = capturesByClient(state, routing);
  const std::optional<std::string> pulseServer = pulseServerRecord(state);

  // micwho's own client is left out: it records nothing, and its connection
  // is left out of the kernel's list too.
  std::vector<ClientClaim> claims;
  for (std::size_t i = 0; i < state.clients.size(); ++i) {
    const ClientState& client = state.clients[i];
    if (client.index == state.ownClientIndex) continue;
    ClientClaim claim;
    claim.index = client.index;
    claim.claimedPID = parsePID(client.processID);
    claim.claimedBinary = client.processBinary;
    claim.applicationID = client.applicationID;
    claim.portalAppID = client.portalAppID;
    claim.securePID = securePIDOf(client, state, pulseServer);
    claim.capture = captures[i];
    claim.connected = !state.isPipeWire || client.clientAPI == kPulseClientAPI;
    claim.state = &client;
    claims.push_back(std::move(claim));
  }
  std::set<std::size_t> unheld;
  for (const std::vector<Capturer>& capturers :
       attributeProcesses(claims, kernel, peers, simpleProtocolListeners(state), daemon, &unheld)) {
    view.capturers.insert(view.capturers.end(), capturers.begin(), capturers.end());
  }
  view.restsOnSight = !unheld.empty();
  addExits(view, exitsOf(state, routing), kernel);
  return view;
}

const ClientState* CaptureView::clientOf(std::int32_t pid) const {
  const ClientState* best = nullptr;
  for (const Capturer& capturer : capturers) {
    if (capturer.pid == pid && capturer.describedBy != nullptr &&
        (best == nullptr || capturer.describedBy->index < best->index)) {
      best = capturer.describedBy;
    }
  }
  return best;
}

}  // namespace micwho::platform::pulse
