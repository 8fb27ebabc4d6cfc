#include "platform/pulse/event_relevance.h"

#include <algorithm>

namespace micwho::platform::pulse {

ReportBasis basisOf(const ServerState& state, bool pairingUncertain) {
  ReportBasis basis;
  basis.pairingUncertain = pairingUncertain;
  for (const SourceOutputState& output : state.sourceOutputs) {
    if (output.route.client) basis.recordingClients.push_back(*output.route.client);
    // A stream PipeWire lists without a client names its client by object id.
    for (const ClientState& client : state.clients) {
      if (output.clientObjectID && client.objectID == output.clientObjectID) {
        basis.recordingClients.push_back(client.index);
      }
    }
    basis.recordsAMonitor =
        basis.recordsAMonitor ||
        std::any_of(state.sources.begin(), state.sources.end(), [&](const SourceState& source) {
          return source.index == output.source && source.monitorOfSink;
        });
  }
  return basis;
}

bool mayChangeReport(pa_subscription_event_type_t event, std::uint32_t index,
                     const ReportBasis& basis) {
  const auto kind = event & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
  switch (event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) {
    case PA_SUBSCRIPTION_EVENT_SOURCE_OUTPUT: return true;
    // A source's index and the sink it monitors never change; its volume does.
    case PA_SUBSCRIPTION_EVENT_SOURCE: return kind != PA_SUBSCRIPTION_EVENT_CHANGE;
    case PA_SUBSCRIPTION_EVENT_CLIENT:
      return basis.pairingUncertain ||
             std::find(basis.recordingClients.begin(), basis.recordingClients.end(), index) !=
                 basis.recordingClients.end();
    case PA_SUBSCRIPTION_EVENT_SINK:
    case PA_SUBSCRIPTION_EVENT_SINK_INPUT: return basis.recordsAMonitor;
    // The default source decides nothing.
    case PA_SUBSCRIPTION_EVENT_SERVER: return false;
    default: return true;
  }
}

}  // namespace micwho::platform::pulse
