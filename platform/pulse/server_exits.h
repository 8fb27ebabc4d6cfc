#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/server_connections.h"
#include "platform/pulse/capture_rules.h"
#include "platform/pulse/server_state.h"

namespace micwho::platform::pulse {

// Whether a module's sink takes what is played into it out of the server:
// into a pipe that a process reads, or to another machine.
bool sendsSinkOut(std::string_view module);

// Whether the server has loaded such a module.
bool hasSinkThatLeaves(const ServerState& state);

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
