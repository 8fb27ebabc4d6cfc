#include "platform/pulse/server_exits.h"

#include <algorithm>
#include <sstream>
#include <utility>

#include "platform/number_text.h"

namespace micwho::platform::pulse {
namespace {

constexpr std::string_view kPipeSink = "module-pipe-sink";
constexpr std::string_view kRTPSender = "module-rtp-send";

bool isTunnelSink(std::string_view module) { return module.starts_with("module-tunnel-sink"); }

const ModuleState* moduleOf(const ServerState& state, const std::optional<std::uint32_t>& index) {
  if (!index) return nullptr;
  const auto found = std::find_if(state.modules.begin(), state.modules.end(),
                                  [&](const ModuleState& m) { return m.index == *index; });
  return found == state.modules.end() ? nullptr : &*found;
}

}  // namespace

bool sendsSinkOut(std::string_view module) { return module == kPipeSink || isTunnelSink(module); }

bool hasSinkThatLeaves(const ServerState& state) {
  return std::any_of(state.modules.begin(), state.modules.end(),
                     [](const ModuleState& m) { return sendsSinkOut(m.name); });
}

ServerExits exitsOf(const ServerState& state, const CaptureRouting& routing) {
  ServerExits exits;
  for (const SinkState& sink : state.sinks) {
    const ModuleState* module = moduleOf(state, sink.ownerModule);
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

std::vector<std::uint16_t> listeningTCPPorts(const ServerState& state) {
  // Each module's port when its arguments do not name one.
  const std::pair<std::string_view, std::uint16_t> listeners[] = {
      {"module-native-protocol-tcp", 4713}, {"module-simple-protocol-tcp", 4711}};
  std::vector<std::uint16_t> ports;
  for (const ModuleState& module : state.modules) {
    for (const auto& [name, defaultPort] : listeners) {
      if (module.name != name) continue;
      std::uint16_t port = defaultPort;
      std::istringstream words(module.argument);
      for (std::string word; words >> word;) {
        if (!word.starts_with("port=")) continue;
        std::string value = word.substr(5);
        std::erase(value, '"');
        std::erase(value, '\'');
        if (const auto parsed = numberIn<std::uint16_t>(value)) port = *parsed;
      }
      ports.push_back(port);
    }
  }
  return ports;
}

}  // namespace micwho::platform::pulse
