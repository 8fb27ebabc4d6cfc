#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace micwho::platform::pulse {

// What one scan needs of the sound server, copied out of libpulse's answers
// so that deciding what counts is plain code that tests can feed directly.
struct SourceState {
  std::uint32_t index = 0;
  std::string name;
  bool isMonitor = false;  // records what a sink plays
};

struct SourceOutputState {
  std::uint32_t index = 0;
  std::optional<std::uint32_t> client;  // none for filter and loopback streams
  std::optional<std::uint32_t> source;
  bool corked = false;
  std::string resampleMethod;
  bool nodeVirtual = false;    // node.virtual = "true"
  bool streamMonitor = false;  // stream.monitor = "true"
  std::optional<std::string> applicationID;
};

struct ClientState {
  std::uint32_t index = 0;
  std::optional<std::string> applicationName;
  std::optional<std::string> applicationID;
  std::optional<std::string> portalAppID;  // pipewire.access.portal.app_id
  std::optional<std::string> processID;    // application.process.id
  std::optional<std::string> securePID;    // pipewire.sec.pid
};

struct ServerState {
  std::string defaultSourceName;
  std::vector<SourceState> sources;
  std::vector<SourceOutputState> sourceOutputs;
  std::vector<ClientState> clients;
  std::uint32_t ownClientIndex = 0;
};

}  // namespace micwho::platform::pulse
