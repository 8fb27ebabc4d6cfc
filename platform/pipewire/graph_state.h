#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/pipewire/object_id.h"

namespace micwho::platform::pipewire {

// What one scan needs of PipeWire's graph, copied out of libpipewire's
// events so that following the audio is plain code that tests can feed.
struct GraphNode {
  ObjectID id = 0;
  std::optional<ObjectID> client;        // client.id: who made it
  std::string mediaClass;                // "Audio/Source", "Stream/Input/Audio", ...
  std::optional<std::string> linkGroup;  // node.link-group: the ends of one filter
  // Whether the daemon runs it (its info's state); absent where it was not
  // told, as for nodes that no link group or consumer rule needs.
  std::optional<bool> running;
  // Samples per second of the format it runs at (its Format param); absent
  // where not told, or where the format leaves it open.
  std::optional<std::uint32_t> rate;
};

struct GraphPort {
  ObjectID id = 0;
  ObjectID node = 0;
  bool output = false;
  bool monitor = false;  // port.monitor: carries what its node receives
};

// A link carries audio from the moment it is made: whether its ends run is
// for the receiving streams' own rules to tell.
struct GraphLink {
  ObjectID outputPort = 0;
  ObjectID inputPort = 0;
};

struct GraphClient {
  ObjectID id = 0;
  std::optional<std::string> securePID;  // pipewire.sec.pid: the daemon's record of its peer
  // What the client says of itself: words, never evidence of a process.
  std::optional<std::string> applicationName;  // application.name
  std::optional<std::string> applicationID;    // application.id
};

struct GraphState {
  std::vector<GraphNode> nodes;
  std::vector<GraphPort> ports;
  std::vector<GraphLink> links;
  std::vector<GraphClient> clients;
};

}  // namespace micwho::platform::pipewire
