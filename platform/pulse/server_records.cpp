/*
 * Draws facts from the server's lists of modules and clients: which process serves, where it
 * listens and which modules send a sink's audio out. Modules are told apart by name, and a port or
 * socket comes from the module's argument text or else from a default. The results are copies, so
 * they outlive the state they were read from.
 */
#include "platform/pulse/server_records.h"

#include <algorithm>
#include <sstream>
#include <utility>

#include "platform/number_text.h"

namespace micwho::platform::pulse {
namespace {

constexpr std::string_view kPipeSink = "module-pipe-sink";

// The value a module's arguments give key, without its quotes.
std::optional<std::string> argumentOf(const ModuleState& module, std::string_view key) {
  std::optional<std::string> value;
  std::istringstream words(module.argument);
  for (std::string word; words >> word;) {
    // The key must be followed at once by '=': for "port", the word port=4712 gives 4712, while
    // ports=1 is skipped. When a key comes twice, the last one wins.
    if (!word.starts_with(key) || word.size() <= key.size() || word[key.size()] != '=') continue;
    value = word.substr(key.size() + 1);
    std::erase(*value, '"');
    std::erase(*value, '\'');
  }
  return value;
}

// A listening module's port: its argument's, else its own default.
std::uint16_t portOf(const ModuleState& module, std::uint16_t defaultPort) {
  const std::optional<std::string> value = argumentOf(module, "port");
  // Text that numberIn turns down gives the default too, so a listening module still yields a
  // port.
  return value ? numberIn<std::uint16_t>(*value).value_or(defaultPort) : defaultPort;
}

constexpr std::string_view kSimpleProtocolTCP = "module-simple-protocol-tcp";
constexpr std::uint16_t kSimpleProtocolPort = 4711;
constexpr std::string_view kSimpleProtocolUnix = "module-simple-protocol-unix";

// A listening unix module's socket: its argument's, else PulseAudio's own
// default in its runtime folder.
std::optional<std::string> unixSocketOf(const ModuleState& module) {
  std::string_view defaultName;
  if (module.name == "module-native-protocol-unix") defaultName = "native";
  if (module.name == kSimpleProtocolUnix) defaultName = "simple";
  // An empty default name marks a module that is neither of the two above, whatever its arguments
  // say.
  if (defaultName.empty()) return std::nullopt;
  // The default is a bare name, not a full path, which is why accepted() below also compares file
  // names.
  return argumentOf(module, "socket").value_or(std::string(defaultName));
}

}  // namespace

std::optional<std::int32_t> parsePID(const std::optional<std::string>& text) {
  return text ? numberIn<std::int32_t>(*text) : std::nullopt;
}

std::optional<std::string> pulseServerRecord(const ServerState& state) {
  if (!state.isPipeWire) return std::nullopt;
  for (const ClientState& client : state.clients) {
    // Only micwho's own entry counts; if it is unlisted or has no securePID, there is no record.
    if (client.index == state.ownClientIndex && client.securePID) return client.securePID;
  }
  return std::nullopt;
}

std::vector<std::int32_t> pulseServerRecords(const ServerState& state) {
  const std::optional<std::int32_t> pid = parsePID(pulseServerRecord(state));
  // Zero and negative numbers parse as well but name no single process, so they are dropped here.
  if (pid && *pid > 0) return {*pid};
  return {};
}

// The prefix also takes in longer names, such as module-tunnel-sink-new.
bool isTunnelSink(std::string_view module) { return module.starts_with("module-tunnel-sink"); }

bool sendsSinkOut(std::string_view module) { return module == kPipeSink || isTunnelSink(module); }

// Tells only that such a module is loaded; whether capture reaches its sink is for exitsOf to
// decide.
bool hasSinkThatLeaves(const ServerState& state) {
  return std::any_of(state.modules.begin(), state.modules.end(),
                     [](const ModuleState& m) { return sendsSinkOut(m.name); });
}

std::vector<std::uint16_t> listeningTCPPorts(const ServerState& state) {
  // Each module's port when its arguments do not name one.
  const std::pair<std::string_view, std::uint16_t> listeners[] = {
      {"module-native-protocol-tcp", 4713}, {kSimpleProtocolTCP, kSimpleProtocolPort}};
  std::vector<std::uint16_t> ports;
  for (const ModuleState& module : state.modules) {
    for (const auto& [name, defaultPort] : listeners) {
      if (module.name == name) ports.push_back(portOf(module, defaultPort));
    }
  }
  return ports;
}

std::vector<std::string> listeningUnixPaths(const ServerState& state) {
  std::vector<std::string> paths;
  for (const ModuleState& module : state.modules) {
    if (const std::optional<std::string> path = unixSocketOf(module)) paths.push_back(*path);
  }
  return paths;
}

SimpleProtocolListeners simpleProtocolListeners(const ServerState& state) {
  SimpleProtocolListeners listeners;
  for (const ModuleState& module : state.modules) {
    if (module.name == kSimpleProtocolTCP) {
      listeners.ports.push_back(portOf(module, kSimpleProtocolPort));
    } else if (module.name == kSimpleProtocolUnix) {
      // For this module name unixSocketOf always returns a value, since its default is not empty.
      listeners.paths.push_back(*unixSocketOf(module));
    }
  }
  return listeners;
}

bool SimpleProtocolListeners::accepted(const ServerConnection& connection) const {
  if (connection.overTCP) {
    return std::find(ports.begin(), ports.end(), connection.listenerPort) != ports.end();
  }
  const std::string_view path = connection.listenerPath;
  return !path.empty() && std::any_of(paths.begin(), paths.end(), [&](const std::string& named) {
    if (named.starts_with('/')) return path == named;
    // A relative name must match the whole last part of the path. With "simple" (6) and
    // "/run/pulse/simple" (17), the character at 17 - 6 - 1 = 10 is the slash;
    // "/run/pulse/mysimple" has a 'y' there and fails. The size test comes first so that the index
    // cannot wrap below zero.
    return path.size() > named.size() && path.ends_with(named) &&
           path[path.size() - named.size() - 1] == '/';
  });
}

}  // namespace micwho::platform::pulse
