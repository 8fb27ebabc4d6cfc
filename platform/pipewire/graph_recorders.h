#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/linux/kernel_facts.h"
#include "platform/pipewire/graph_state.h"
#include "platform/running_applications.h"

namespace micwho::platform::pipewire {

// The clients that own a node which capture reaches and which runs (or
// whose state the graph does not tell), at a rate that can carry speech (or
// one it does not tell), ascending: recording streams, JACK
// clients, the capture side of loopbacks, sinks that some client made. What
// a client says of itself (core.daemon, a session manager's name) removes
// none of them; only the kernel may, in recordersOf.
std::vector<ObjectID> recordingClients(const GraphState& graph);

// One process behind a recording client.
struct GraphRecorder {
  std::int32_t pid = 0;
  // The client whose words (its name, its application id) are this
  // process's own: the process made the client's connection and still runs.
  std::optional<ObjectID> describedBy;
  bool operator==(const GraphRecorder&) const = default;
};

// The processes behind the recording clients, ascending by pid, each once.
//
// The daemon records the pid of the process that made each connection
// (pipewire.sec.pid), which the kernel gave it; the kernel also records it
// on the daemon's end of the connection, with a pidfd that tells whether
// that process still runs. The daemon is the process holding the far end
// of micwho's own connection to it (kernel.serverPID()); its own clients
// run its filters, whose audio the reach follows along their links, and
// are passed over. A client whose maker runs and holds its connection is
// that process, and no other fd table is read; one whose maker has gone, has
// let go of the connection or hides its fd table is every process that holds
// its connection now (with the maker, where it runs and hides its table),
// and never whatever process has its pid since. Where micwho may not look
// into the daemon, the recorded pid stands while a process by that pid runs
// and, where its fd table can be read, holds one of the daemon's
// connections.
std::vector<GraphRecorder> recordersOf(const GraphState& graph, KernelFacts& kernel);

// What a recorder is as an application (applicationOfProcess), the words
// of the client that describes it being its own.
RunningApplication applicationOf(const GraphRecorder& recorder, const GraphState& graph,
                                 KernelFacts& kernel);

}  // namespace micwho::platform::pipewire
