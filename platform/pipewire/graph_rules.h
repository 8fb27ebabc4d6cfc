#pragma once

#include <cstdint>
#include <vector>

#include "platform/pipewire/graph_state.h"

namespace micwho::platform::pipewire {

// Where the audio of the capture nodes goes: followed along active links,
// through each reached node's monitor ports, and through filters and
// loopbacks (a link group) from the side that takes audio in to the side
// that puts it out.
struct GraphReach {
  // Every node that a link brings capture to, ascending.
  std::vector<ObjectID> nodes;
  // The clients of reached nodes other than recording streams, ascending:
  // a JACK client, a loopback whose capture side calls itself a sink, and
  // the servers' own, whose sinks only pass audio on, for the caller to tell
  // apart. Recording streams are left to the rules for recording streams,
  // which know whether the server sends them anything.
  std::vector<ObjectID> receivingClients;
};

GraphReach reachOf(const GraphState& graph);

}  // namespace micwho::platform::pipewire
