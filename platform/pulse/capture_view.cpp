#include "platform/pulse/capture_view.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <string_view>

namespace micwho::platform::pulse {
namespace {

// Mixers show level meters on every source; their streams are not recording.
constexpr std::array<std::string_view, 4> kVolumeControlApplications = {
    "org.PulseAudio.pavucontrol", "org.gnome.VolumeControl", "org.kde.kmixd", "org.kde.plasma-pa"};

bool isVolumeControl(const std::optional<std::string>& applicationID) {
  return applicationID &&
         std::find(kVolumeControlApplications.begin(), kVolumeControlApplications.end(),
                   *applicationID) != kVolumeControlApplications.end();
}

const ClientState* findClient(const ServerState& state, std::uint32_t index) {
  const auto found = std::find_if(state.clients.begin(), state.clients.end(),
                                  [index](const ClientState& c) { return c.index == index; });
  return found == state.clients.end() ? nullptr : &*found;
}

std::optional<std::int32_t> parsePID(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::int32_t pid = 0;
  const char* end = text->data() + text->size();
  const auto result = std::from_chars(text->data(), end, pid);
  if (result.ec != std::errc() || result.ptr != end) return std::nullopt;
  return pid;
}

}  // namespace

bool countsAsCapture(const SourceOutputState& output, const ServerState& state) {
  if (!output.client || output.nodeVirtual || output.corked) return false;
  if (output.resampleMethod == "peaks" || output.streamMonitor) return false;
  if (isVolumeControl(output.applicationID)) return false;
  const ClientState* client = findClient(state, *output.client);
  if (client == nullptr || isVolumeControl(client->applicationID)) return false;
  if (!output.source) return false;
  const auto source = std::find_if(state.sources.begin(), state.sources.end(),
                                   [&](const SourceState& s) { return s.index == *output.source; });
  return source != state.sources.end() && !source->isMonitor;
}

std::optional<std::int32_t> clientPID(const ClientState& client,
                                      const std::optional<std::string>& ownSecurePID) {
  if (client.securePID && client.securePID != ownSecurePID) {
    return parsePID(client.securePID);
  }
  return parsePID(client.processID);
}

CaptureView viewOf(const ServerState& state) {
  CaptureView view;
  view.hasDefaultSource =
      !state.defaultSourceName.empty() &&
      std::any_of(state.sources.begin(), state.sources.end(),
                  [&](const SourceState& s) { return s.name == state.defaultSourceName; });

  const ClientState* own = findClient(state, state.ownClientIndex);
  const std::optional<std::string> ownSecurePID = own ? own->securePID : std::nullopt;

  view.processObjects.reserve(state.clients.size());
  for (const ClientState& client : state.clients) {
    view.processObjects.push_back({&client, clientPID(client, ownSecurePID), false});
  }
  for (const SourceOutputState& output : state.sourceOutputs) {
    if (!countsAsCapture(output, state)) continue;
    for (auto& object : view.processObjects) {
      if (object.client->index == *output.client) object.capturing = true;
    }
  }
  return view;
}

const ClientState* CaptureView::clientOf(std::int32_t pid) const {
  const ProcessObject* best = nullptr;
  for (const ProcessObject& object : processObjects) {
    if (object.pid != pid) continue;
    if (best == nullptr || (object.capturing && !best->capturing) ||
        (object.capturing == best->capturing && object.client->index < best->client->index)) {
      best = &object;
    }
  }
  return best == nullptr ? nullptr : best->client;
}

}  // namespace micwho::platform::pulse
