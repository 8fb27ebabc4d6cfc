/*
 * Finds where the server's modules carry capture out of it: sinks and recording streams are each
 * traced to their owning module, whose name tells the kind of exit, while the routing tells
 * whether capture gets there.
 */
#include "platform/pulse/server_exits.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "platform/pulse/server_records.h"

namespace micwho::platform::pulse {
namespace {

constexpr std::string_view kRTPSender = "module-rtp-send";

// The result points into state.modules, so it holds only while that vector is unchanged; null
// means no index or no match.
const ModuleState* moduleOf(const ServerState& state, const std::optional<std::uint32_t>& index) {
  if (!index) return nullptr;
  const auto found = std::find_if(state.modules.begin(), state.modules.end(),
                                  [&](const ModuleState& m) { return m.index == *index; });
  return found == state.modules.end() ? nullptr : &*found;
}

}  // namespace

ServerExits exitsOf(const ServerState& state, const CaptureRouting& routing) {
  ServerExits exits;
  for (const SinkState& sink : state.sinks) {
    const ModuleState* module = moduleOf(state, sink.ownerModule);
    // Past this line, a sink that is no tunnel can only be a pipe sink fed with capture.
    if (module == nullptr || !sendsSinkOut(module->name) || !routing.feedsSink(sink)) continue;
    if (isTunnelSink(module->name)) {
      exits.leavesMachine = true;
    } else if (sink.device && !sink.device->empty()) {
      exits.pipes.push_back(*sink.device);
    }
  }
  for (const SourceOutputState& output : state.sourceOutputs) {
    const ModuleState* module = moduleOf(state, output.route.ownerModule);
    if (module != nullptr && module->name == kRTPSender && !output.route.client &&
        countsAsCapture(output, routing)) {
      exits.leavesMachine = true;
    }
  }
  return exits;
}

}  // namespace micwho::platform::pulse
