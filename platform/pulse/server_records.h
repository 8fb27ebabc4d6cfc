#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/server_connections.h"
#include "platform/pulse/server_state.h"

namespace micwho::platform::pulse {

// What the pulse server records of itself: the pid PipeWire's pulse server
// stamps on its clients, and the modules it loaded, where they listen and
// whether their sinks send audio out.

// A pid as a server's property gives it: the whole text, a number, or none.
std::optional<std::int32_t> parsePID(const std::optional<std::string>& text);

// How PipeWire records its pulse server: the pid it stamps on micwho's own
// client, as on every client of the pulse protocol. Absent on PulseAudio.
std::optional<std::string> pulseServerRecord(const ServerState& state);

// The processes that PipeWire's pulse server may be, from its own records:
// the pid it stamps on every client of the pulse protocol (micwho's own
// among them). Empty on PulseAudio.
std::vector<std::int32_t> pulseServerRecords(const ServerState& state);

// Whether a module's sink takes what is played into it out of the server:
// into a pipe that a process reads, or to another machine.
bool sendsSinkOut(std::string_view module);

// Whether the module's sink sends it to another machine.
bool isTunnelSink(std::string_view module);

// Whether the server has loaded such a module.
bool hasSinkThatLeaves(const ServerState& state);

// The listeners of the simple protocol, where each connection is given what
// a recording stream of the server's own records.
struct SimpleProtocolListeners {
  std::vector<std::uint16_t> ports;  // module-simple-protocol-tcp's
  // module-simple-protocol-unix's socket paths, as its arguments give them:
  // absolute, or in the server's runtime folder.
  std::vector<std::string> paths;

  // Whether one of them accepted the connection.
  bool accepted(const ServerConnection& connection) const;
};

SimpleProtocolListeners simpleProtocolListeners(const ServerState& state);

// The TCP ports on which the server's modules take connections (the native
// protocol's, the simple protocol's), as the server says it loaded them.
std::vector<std::uint16_t> listeningTCPPorts(const ServerState& state);

// The same for the unix sockets of its modules, by path as their arguments
// give it: absolute, or in the server's runtime folder.
std::vector<std::string> listeningUnixPaths(const ServerState& state);

}  // namespace micwho::platform::pulse
