/*
 * Checks which PulseAudio events may alter the report of who is recording. A small server state is
 * reduced by basisOf() to a ReportBasis, and mayChangeReport() then judges an event and its index
 * against that basis. Three bases are made from the one state, so the same kind of event can be
 * seen to count under one and not under another.
 */
#include "platform/pulse/event_relevance.h"

#include <gtest/gtest.h>

namespace micwho::platform::pulse {
namespace {

// PulseAudio packs the facility and the kind of change into one value, so the two are joined by OR
// and cast back to the enum.
pa_subscription_event_type_t event(int facility, int kind) {
  return static_cast<pa_subscription_event_type_t>(facility | kind);
}

TEST(EventRelevance, OnlyWhatMayChangeTheReportCounts) {
  ServerState state;
  state.sources = {{1, std::nullopt}, {2, 7}};
  state.clients = {{}, {}};
  state.clients[0].index = 10;
  state.clients[1].index = 11;
  SourceOutputState output;
  // Ties the stream to client 10. Client 11 has no stream, which makes it the idle one in the
  // cases below.
  output.route.client = 10;
  output.source = 1;
  state.sourceOutputs = {output};
  // Must be taken before the stream is moved to source 2 below; the cases that use it expect that
  // no monitor is recorded.
  const ReportBasis plain = basisOf(state, false);
  state.sourceOutputs[0].source = 2;  // now it records a sink's monitor
  const ReportBasis monitor = basisOf(state, false);
  // Differs from `monitor` only in the flag. With it set, even client 12, which is not in the
  // state, counts when it connects.
  const ReportBasis uncertain = basisOf(state, true);

  const struct {
    const char* what;
    pa_subscription_event_type_t event;
    std::uint32_t index;
    // Refers to one of the three bases above, which outlive the table.
    const ReportBasis& basis;
    bool counts;
  } cases[] = {
      {"a recording stream comes",
       event(PA_SUBSCRIPTION_EVENT_SOURCE_OUTPUT, PA_SUBSCRIPTION_EVENT_NEW), 5, plain, true},
      {"a stream is corked",
       event(PA_SUBSCRIPTION_EVENT_SOURCE_OUTPUT, PA_SUBSCRIPTION_EVENT_CHANGE), 5, plain, true},
      {"an idle client connects", event(PA_SUBSCRIPTION_EVENT_CLIENT, PA_SUBSCRIPTION_EVENT_NEW),
       12, plain, false},
      {"an idle client leaves", event(PA_SUBSCRIPTION_EVENT_CLIENT, PA_SUBSCRIPTION_EVENT_REMOVE),
       11, plain, false},
      {"a recording client renames itself",
       event(PA_SUBSCRIPTION_EVENT_CLIENT, PA_SUBSCRIPTION_EVENT_CHANGE), 10, plain, true},
      {"any client, while a recorder could be one of several",
       event(PA_SUBSCRIPTION_EVENT_CLIENT, PA_SUBSCRIPTION_EVENT_NEW), 12, uncertain, true},
      {"a source's volume", event(PA_SUBSCRIPTION_EVENT_SOURCE, PA_SUBSCRIPTION_EVENT_CHANGE), 1,
       plain, false},
      {"a source comes", event(PA_SUBSCRIPTION_EVENT_SOURCE, PA_SUBSCRIPTION_EVENT_NEW), 3, plain,
       true},
      {"a sink's volume, no monitor recorded",
       event(PA_SUBSCRIPTION_EVENT_SINK, PA_SUBSCRIPTION_EVENT_CHANGE), 7, plain, false},
      {"a playing stream, no monitor recorded",
       event(PA_SUBSCRIPTION_EVENT_SINK_INPUT, PA_SUBSCRIPTION_EVENT_NEW), 4, plain, false},
      {"a playing stream while a monitor is recorded",
       event(PA_SUBSCRIPTION_EVENT_SINK_INPUT, PA_SUBSCRIPTION_EVENT_NEW), 4, monitor, true},
      {"the default source", event(PA_SUBSCRIPTION_EVENT_SERVER, PA_SUBSCRIPTION_EVENT_CHANGE), 0,
       plain, false},
  };
  // Pairs of cases show what decides. Client 10 counts and 11 does not, because only 10 has a
  // stream. Playing stream 4 gives false with `plain` and true with `monitor`, though event and
  // index are the same.
  for (const auto& c : cases) {
    EXPECT_EQ(mayChangeReport(c.event, c.index, c.basis), c.counts) << c.what;
  }
}

}  // namespace
}  // namespace micwho::platform::pulse
