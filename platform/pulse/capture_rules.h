#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/pipewire/graph_rules.h"
#include "platform/pulse/server_state.h"

namespace micwho::platform::pulse {

// How a client takes part in capturing audio input.
enum class Capture {
  none,
  ownStream,      // one of its own recording streams counts
  virtualStream,  // PipeWire lists a stream of its without a client
  graphNode,      // a node of its receives capture through PipeWire's graph
};

// Whether a source carries audio from a capture source: a source that is not
// a monitor does; a sink's monitor does when the server's own routing (a
// loopback, a combine sink, a filter) or PipeWire's graph feeds that sink
// from one. A module or link group that has a sink of its own (echo
// cancellation, a virtual sink) plays out what that sink receives, not what
// it records. One is made for each scan, once the server and the graph are
// read.
class CaptureRouting {
 public:
  // graph: where PipeWire's graph brings capture; none on PulseAudio, and
  // where the graph was not read.
  explicit CaptureRouting(const ServerState& state, pipewire::GraphReach graph = {});

  bool hasCaptureSource() const { return hasCaptureSource_; }
  // A source of its own: not a monitor, and fed by no module's stream.
  bool isCaptureSource(std::uint32_t source) const;
  bool carriesCapture(std::uint32_t source) const;
  bool feedsSink(const SinkState& sink) const;
  // Whether PipeWire's graph brings capture to this node.
  bool reachedInGraph(const std::optional<ObjectID>& objectID) const;
  const pipewire::GraphReach& graph() const { return graph_; }

 private:
  const ServerState& state_;
  pipewire::GraphReach graph_;
  bool hasCaptureSource_ = false;
  std::vector<std::uint32_t> captureSources_;  // ascending
  std::vector<std::uint32_t> fedSinks_;
  // The modules and link groups whose own recording streams take capture in,
  // and so feed their sources with it.
  std::set<std::string> carryingSourceUnits_;
};

// The source a stream records, where the server lists it; null otherwise.
const SourceState* sourceOf(const ServerState& state, std::optional<std::uint32_t> source);

// Whether some recording stream records a sink's monitor: then the sinks,
// and the streams that play into them, decide what it carries.
bool recordsAMonitor(const ServerState& state);

// Whether a client talks to PipeWire itself, and so may own nodes of its
// graph: not one of the pulse server's connections (its clients, its
// modules), as PipeWire's record of each connection tells.
bool talksToPipeWireItself(const ClientState& client,
                           const std::optional<std::string>& pulseServer);

// What a recording stream says on its own of whether it may capture: it
// runs, at a rate that can carry speech, from some source or as a node of
// PipeWire's graph.
bool mayCapture(const SourceOutputState& output);

// Whether a recording stream gets usable audio from a capture source. Only
// what the server enforces may leave a stream out: a paused (corked) stream
// is sent nothing, and one whose sample rate cannot carry speech is a level
// meter whatever it says of itself.
bool countsAsCapture(const SourceOutputState& output, const CaptureRouting& routing);

// Whether PipeWire's graph may show capture that the pulse server's lists do
// not, by the rules above: a stream that may capture records something other
// than a capture source (a sink's monitor, a module's source, or nothing the
// server names); a module's sink takes audio out of the server; or a client
// of PipeWire's own, other than the pulse server and those passed over
// (micwho's own connection to the graph), may own a node that receives it,
// whatever it says of itself. Where none is, reading the graph cannot change
// the report.
bool graphMayAdd(const ServerState& state,
                 const std::function<bool(const ClientState&)>& passedOver);

// Per client, in the order of state.clients, how it captures.
std::vector<Capture> capturesByClient(const ServerState& state, const CaptureRouting& routing);

}  // namespace micwho::platform::pulse
