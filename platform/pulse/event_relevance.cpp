#include "platform/pulse/event_relevance.h"

#include <algorithm>

#include "platform/pulse/server_records.h"

namespace micwho::platform::pulse {

namespace {

bool contains(const std::vector<std::uint32_t>& indexes, std::uint32_t index) {
  return std::find(indexes.begin(), indexes.end(), index) != indexes.end();
}

}  // namespace

ReportBasis basisOf(const ServerState& state, const CaptureRouting& routing,
                    bool pairingUncertain) {
  ReportBasis basis;
  basis.pairingUncertain = pairingUncertain;
  basis.streams = state.sourceOutputs;
  for (const SourceOutputState& output : state.sourceOutputs) {
    if (countsAsCapture(output, routing)) basis.countedStreams.push_back(output.index);
  }
  // A client whose streams do not count (paused, a level meter) names
  // nothing in the report, whatever it says of itself.
  const std::vector<Capture> captures = capturesByClient(state, routing);
  for (std::size_t i = 0; i < state.clients.size(); ++i) {
    if (captures[i] != Capture::none) basis.capturingClients.push_back(state.clients[i].index);
  }
  basis.recordsAMonitor = recordsAMonitor(state);
  basis.isPipeWire = state.isPipeWire;
  basis.pulseServer = pulseServerRecord(state);
  return basis;
}

Relevance relevanceOf(pa_subscription_event_type_t event, std::uint32_t index,
                      const ReportBasis& basis) {
  const auto kind = event & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
  const auto judged = [](bool matters) { return matters ? Relevance::change : Relevance::none; };
  switch (event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) {
    case PA_SUBSCRIPTION_EVENT_SOURCE_OUTPUT:
      if (kind == PA_SUBSCRIPTION_EVENT_REMOVE)
        return judged(contains(basis.countedStreams, index));
      return Relevance::lookFirst;
    // A source's index and the sink it monitors never change; its volume does.
    case PA_SUBSCRIPTION_EVENT_SOURCE: return judged(kind != PA_SUBSCRIPTION_EVENT_CHANGE);
    case PA_SUBSCRIPTION_EVENT_CLIENT:
      if (basis.pairingUncertain || contains(basis.capturingClients, index)) {
        return Relevance::change;
      }
      return basis.isPipeWire && kind == PA_SUBSCRIPTION_EVENT_NEW ? Relevance::lookAtClient
                                                                   : Relevance::none;
    // On PipeWire a sink that comes may be the node of a client that says it
    // is the session manager, which is believed only while it owns none.
    case PA_SUBSCRIPTION_EVENT_SINK:
      return judged(basis.recordsAMonitor ||
                    (basis.isPipeWire && kind == PA_SUBSCRIPTION_EVENT_NEW));
    case PA_SUBSCRIPTION_EVENT_SINK_INPUT: return judged(basis.recordsAMonitor);
    // The default source decides nothing.
    case PA_SUBSCRIPTION_EVENT_SERVER: return Relevance::none;
    default: return Relevance::change;
  }
}

pa_subscription_mask_t eventsThatMatter(const ReportBasis& basis) {
  unsigned mask = PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT | PA_SUBSCRIPTION_MASK_SOURCE;
  if (basis.isPipeWire || basis.pairingUncertain || !basis.capturingClients.empty()) {
    mask |= PA_SUBSCRIPTION_MASK_CLIENT;
  }
  if (basis.recordsAMonitor) mask |= PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SINK_INPUT;
  if (basis.isPipeWire) mask |= PA_SUBSCRIPTION_MASK_SINK;
  return static_cast<pa_subscription_mask_t>(mask);
}

bool streamMatters(std::uint32_t index, const std::optional<SourceOutputState>& now,
                   const ReportBasis& basis) {
  // A stream read more than once since the report before (a glimpse and the
  // list) is the same only if it was so each time.
  bool seen = false;
  bool unchanged = now.has_value();
  for (const SourceOutputState& before : basis.streams) {
    if (before.index != index) continue;
    seen = true;
    unchanged = unchanged && before == *now;
  }
  if (seen && unchanged) return false;
  return contains(basis.countedStreams, index) || (now && mayCapture(*now));
}

bool clientMayOpenGraph(const ClientState& client, const ReportBasis& basis) {
  return basis.isPipeWire && talksToPipeWireItself(client, basis.pulseServer);
}

}  // namespace micwho::platform::pulse
