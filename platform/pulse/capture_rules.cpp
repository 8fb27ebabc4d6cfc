#include "platform/pulse/capture_rules.h"

#include <algorithm>
#include <set>
#include <string>
#include <utility>

#include "platform/pulse/server_records.h"

namespace micwho::platform::pulse {
namespace {

// Desktop level meters (pavucontrol, GNOME's and KDE's volume controls) ask
// for 25 peak values a second. Speech needs its formants: the first lies
// between 250 and 900 Hz, so a stream sampled below 500 Hz keeps nothing above
// 250 Hz and no word survives in it. The threshold sits twenty times above
// the meters and below the least that carries a voice.
constexpr std::uint32_t kLeastSpeechRate = 500;

// The routing units a stream or sink belongs to; the ends of one loopback or
// filter share one.
std::vector<std::string> unitsOf(const std::optional<std::uint32_t>& ownerModule,
                                 const std::optional<std::string>& linkGroup) {
  std::vector<std::string> units;
  if (ownerModule) units.push_back("module " + std::to_string(*ownerModule));
  if (linkGroup) units.push_back("group " + *linkGroup);
  return units;
}

bool insertAll(std::set<std::string>& into, const std::vector<std::string>& units) {
  bool changed = false;
  for (const std::string& unit : units) changed |= into.insert(unit).second;
  return changed;
}

// A source that a module's own recording stream feeds (a remap or virtual
// source) carries what that stream records; any other source that is not a
// monitor is a capture source of its own. Ascending.
std::vector<std::uint32_t> captureSourcesOf(const ServerState& state) {
  std::set<std::string> feedingUnits;
  for (const SourceOutputState& output : state.sourceOutputs) {
    if (!output.route.client)
      insertAll(feedingUnits, unitsOf(output.route.ownerModule, output.route.linkGroup));
  }
  std::vector<std::uint32_t> captureSources;
  for (const SourceState& source : state.sources) {
    if (source.monitorOfSink) continue;
    const auto units = unitsOf(source.ownerModule, source.linkGroup);
    if (std::none_of(units.begin(), units.end(),
                     [&](const std::string& unit) { return feedingUnits.count(unit) != 0; })) {
      captureSources.push_back(source.index);
    }
  }
  std::sort(captureSources.begin(), captureSources.end());
  return captureSources;
}

bool contains(const std::vector<std::uint32_t>& ascending, std::uint32_t index) {
  return std::binary_search(ascending.begin(), ascending.end(), index);
}

}  // namespace

CaptureRouting::CaptureRouting(const ServerState& state, pipewire::GraphReach graph)
    : state_(state), graph_(std::move(graph)), captureSources_(captureSourcesOf(state)) {
  hasCaptureSource_ = !captureSources_.empty();
  if (!hasCaptureSource_) return;

  std::set<std::string> sinkOwners;
  std::set<std::uint32_t> fed;
  for (const SinkState& sink : state.sinks) {
    insertAll(sinkOwners, unitsOf(sink.ownerModule, sink.linkGroup));
    if (reachedInGraph(sink.objectID)) fed.insert(sink.index);
  }
  // Capture spreads from the capture sources through the server's own streams
  // (those without a client) until nothing new is reached; each step only
  // adds, so cycles end and the order of the lists does not matter.
  std::set<std::string> carryingUnits;
  for (bool changed = true; changed;) {
    changed = false;
    fedSinks_.assign(fed.begin(), fed.end());
    for (const SourceOutputState& output : state.sourceOutputs) {
      if (output.route.client || output.corked || !output.source) continue;
      if (!carriesCapture(*output.source)) continue;
      for (const std::string& unit : unitsOf(output.route.ownerModule, output.route.linkGroup)) {
        changed |= carryingSourceUnits_.insert(unit).second;
        if (sinkOwners.count(unit) == 0) changed |= carryingUnits.insert(unit).second;
      }
    }
    for (const SinkState& sink : state.sinks) {
      if (fed.count(sink.index) != 0) {
        changed |= insertAll(carryingUnits, unitsOf(sink.ownerModule, sink.linkGroup));
      }
    }
    for (const SinkInputState& input : state.sinkInputs) {
      if (input.route.client || input.corked || !input.sink) continue;
      const auto units = unitsOf(input.route.ownerModule, input.route.linkGroup);
      if (std::any_of(units.begin(), units.end(),
                      [&](const std::string& unit) { return carryingUnits.count(unit) != 0; })) {
        changed |= fed.insert(*input.sink).second;
      }
    }
  }
  fedSinks_.assign(fed.begin(), fed.end());
}

bool CaptureRouting::isCaptureSource(std::uint32_t source) const {
  return contains(captureSources_, source);
}

bool CaptureRouting::carriesCapture(std::uint32_t source) const {
  const SourceState* found = sourceOf(state_, source);
  if (found == nullptr) return false;
  if (found->monitorOfSink) {
    return contains(fedSinks_, *found->monitorOfSink);
  }
  if (isCaptureSource(source)) return true;
  const auto units = unitsOf(found->ownerModule, found->linkGroup);
  return std::any_of(units.begin(), units.end(), [&](const std::string& unit) {
    return carryingSourceUnits_.count(unit) != 0;
  });
}

bool CaptureRouting::feedsSink(const SinkState& sink) const {
  return contains(fedSinks_, sink.index);
}

bool CaptureRouting::reachedInGraph(const std::optional<ObjectID>& objectID) const {
  const auto& reached = graph_.nodes;
  return objectID && std::binary_search(reached.begin(), reached.end(), *objectID);
}

const SourceState* sourceOf(const ServerState& state, std::optional<std::uint32_t> source) {
  if (!source) return nullptr;
  const auto found = std::find_if(state.sources.begin(), state.sources.end(),
                                  [&](const SourceState& s) { return s.index == *source; });
  return found != state.sources.end() ? &*found : nullptr;
}

bool recordsAMonitor(const ServerState& state) {
  return std::any_of(state.sourceOutputs.begin(), state.sourceOutputs.end(),
                     [&](const SourceOutputState& output) {
                       const SourceState* source = sourceOf(state, output.source);
                       return source != nullptr && source->monitorOfSink;
                     });
}

bool talksToPipeWireItself(const ClientState& client,
                           const std::optional<std::string>& pulseServer) {
  return !(pulseServer && client.securePID == pulseServer);
}

bool mayCapture(const SourceOutputState& output) {
  return !output.corked && output.rate >= kLeastSpeechRate &&
         (output.source.has_value() || output.objectID.has_value());
}

bool countsAsCapture(const SourceOutputState& output, const CaptureRouting& routing) {
  return mayCapture(output) && ((output.source && routing.carriesCapture(*output.source)) ||
                                routing.reachedInGraph(output.objectID));
}

bool graphMayAdd(const ServerState& state,
                 const std::function<bool(const ClientState&)>& passedOver) {
  if (!state.isPipeWire) return false;
  // Asked before the playing streams and the graph are read, it needs the
  // capture sources alone, not the scan's routing.
  const std::vector<std::uint32_t> captureSources = captureSourcesOf(state);
  const bool recordsElsewhere = std::any_of(
      state.sourceOutputs.begin(), state.sourceOutputs.end(), [&](const SourceOutputState& o) {
        return mayCapture(o) && !(o.source && contains(captureSources, *o.source));
      });
  // The pulse server's clients own only streams, which the lists show, and
  // its own connections make its modules' sinks and filters, which pass
  // audio on. Any other client of PipeWire's may own a node that takes the
  // microphone's audio in, whatever it says it is (the session manager, the
  // daemon) and whether or not a list shows the node.
  const std::optional<std::string> pulseServer = pulseServerRecord(state);
  const bool otherClient =
      std::any_of(state.clients.begin(), state.clients.end(), [&](const ClientState& c) {
        return talksToPipeWireItself(c, pulseServer) && !passedOver(c);
      });
  return recordsElsewhere || hasSinkThatLeaves(state) || otherClient;
}

std::vector<Capture> capturesByClient(const ServerState& state, const CaptureRouting& routing) {
  std::vector<Capture> captures(state.clients.size(), Capture::none);
  const auto mark = [&](auto matches, Capture how) {
    for (std::size_t i = 0; i < state.clients.size(); ++i) {
      if (matches(state.clients[i]) && captures[i] != Capture::ownStream) captures[i] = how;
    }
  };
  for (const SourceOutputState& output : state.sourceOutputs) {
    if (!countsAsCapture(output, routing)) continue;
    if (output.route.client) {
      mark([&](const ClientState& c) { return c.index == *output.route.client; },
           Capture::ownStream);
    } else if (state.isPipeWire && output.clientObjectID) {
      // A stream PipeWire lists without a client still names the client that
      // made it; whether that is a process or the server itself is for the
      // kernel to say.
      mark([&](const ClientState& c) { return c.objectID == output.clientObjectID; },
           Capture::virtualStream);
    }
  }
  // The pulse server's own clients (no client.api, and its pid) make the
  // sinks and filters that its modules load: those only pass audio on. Any
  // other client's node that the capture reaches takes it in, whatever the
  // client says it is (the session manager, the daemon): the kernel decides
  // which process that is.
  const std::optional<std::string> pulseServer = pulseServerRecord(state);
  for (const ObjectID receiver : routing.graph().receivingClients) {
    mark(
        [&](const ClientState& c) {
          return c.objectID == receiver &&
                 (c.clientAPI || !pulseServer || c.securePID != pulseServer);
        },
        Capture::graphNode);
  }
  return captures;
}

}  // namespace micwho::platform::pulse
