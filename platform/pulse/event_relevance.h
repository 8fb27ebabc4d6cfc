#pragma once

#include <pulse/subscribe.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/pulse/capture_rules.h"
#include "platform/pulse/server_state.h"

namespace micwho::platform::pulse {

// What the last report rested on, as far as telling which of the server's
// events may change it goes.
struct ReportBasis {
  std::vector<std::uint32_t> countedStreams;    // recording streams that counted
  std::vector<SourceOutputState> streams;       // every recording stream, as it was read
  std::vector<std::uint32_t> capturingClients;  // clients whose capture counts
  bool recordsAMonitor = false;                 // then sinks and playing streams route capture
  // Some recording client could not be told apart from others: then any
  // client that comes or goes may change which processes it may be.
  bool pairingUncertain = false;
  // On PipeWire a client that talks to PipeWire itself may own a node that
  // receives capture, which only its graph shows; the pulse server's record
  // tells its own clients from those.
  bool isPipeWire = false;
  std::optional<std::string> pulseServer;
};

// routing: the scan's, of state.
ReportBasis basisOf(const ServerState& state, const CaptureRouting& routing, bool pairingUncertain);

enum class Relevance {
  none,          // it cannot change the report
  change,        // it may
  lookFirst,     // a recording stream came or changed: the stream as it is decides
  lookAtClient,  // a client came to PipeWire's pulse server: what it is decides
};

// Whether an event may change the report. A client that connects or leaves
// without capture that counts, a volume or a default that changes, and the
// routing of sinks while no monitor is recorded change nothing a report
// says. A recording stream that goes matters if it counted; one that comes
// or changes, if it counted or may count now (streamMatters, once looked at);
// a client that comes to PipeWire's pulse server, if it talks to PipeWire
// itself (clientMayOpenGraph, once looked at); on PipeWire, a sink that
// comes.
Relevance relevanceOf(pa_subscription_event_type_t event, std::uint32_t index,
                      const ReportBasis& basis);

// The kinds of events that may change a report resting on basis, which are
// all a watch needs to hear: recording streams and sources always; clients
// on PipeWire, and elsewhere while one captures or a recorder may be one of
// several; sinks and playing streams while a sink's monitor is recorded, and
// on PipeWire sinks that come.
pa_subscription_mask_t eventsThatMatter(const ReportBasis& basis);

// What may matter once a stream comes or changes: heard from then until the
// scan that follows says what its report rests on, so that nothing that
// happens in between goes unheard.
constexpr pa_subscription_mask_t kEventsThatMayMatter = static_cast<pa_subscription_mask_t>(
    PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT | PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_CLIENT |
    PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SINK_INPUT);

// A stream as the server describes it now, or absent when it has gone. One
// that the last report saw just so changes nothing: the events that follow a
// stream's start (its latency, its volume) leave it as it was.
bool streamMatters(std::uint32_t index, const std::optional<SourceOutputState>& now,
                   const ReportBasis& basis);

// A client that came, as the server describes it: one that talks to
// PipeWire itself may make the graph matter, which the next scan decides.
// One that has left already owns no node. What it says of itself (the
// session manager, the daemon) spares nothing.
bool clientMayOpenGraph(const ClientState& client, const ReportBasis& basis);

}  // namespace micwho::platform::pulse
