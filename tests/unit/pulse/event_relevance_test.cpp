/*
 * Builds server states by hand, condenses each into a ReportBasis with basisOf, and checks how
 * later subscription events are judged against it. relevanceOf goes first and sees just the event,
 * an index and the basis. Where it answers that a look is needed, streamMatters or
 * clientMayOpenGraph judges the stream or client as then read. The last test holds relevanceOf
 * against eventsThatMatter, the mask of event kinds a watch hears. Tests take a basis, edit the
 * same ServerState and take the next, so the order of those edits decides what each basis stands
 * for.
 */
#include "platform/pulse/event_relevance.h"

#include <gtest/gtest.h>

namespace micwho::platform::pulse {
namespace {

// libpulse packs an event into one number, the facility in the low bits and the kind above them,
// so the two can be joined with an or. A source output (3) that is removed (0x20) gives 0x23.
pa_subscription_event_type_t event(int facility, int kind) {
  return static_cast<pa_subscription_event_type_t>(facility | kind);
}

// Short names keep each row of the case table readable.
constexpr Relevance kNone = Relevance::none;
constexpr Relevance kChange = Relevance::change;
constexpr Relevance kLook = Relevance::lookFirst;
constexpr Relevance kLookAtClient = Relevance::lookAtClient;

// Client 10's stream 5, recording the capture source 1 (source 2 is sink
// 7's monitor).
SourceOutputState recordingStream() {
  SourceOutputState output;
  output.index = 5;
  output.route.client = 10;
  output.source = 1;
  // An ordinary audio rate, so that the stream counts as a recording. The first test lowers it to
  // 25 to get a stream that does not.
  output.rate = 48000;
  return output;
}

ServerState withTwoSources() {
  ServerState state;
  // The second field is the sink a source monitors, and nullopt marks a source that monitors none.
  state.sources = {{1, std::nullopt}, {2, 7}};
  return state;
}

// PipeWire's pulse server, which stamps its own pid, 300, on micwho's client
// 20 as on every client of the pulse protocol.
ServerState onPipeWire() {
  ServerState state = withTwoSources();
  state.isPipeWire = true;
  state.ownClientIndex = 20;
  // One default client, which the next lines fill in.
  state.clients = {{}};
  state.clients[0].index = 20;
  // Clients are later told apart by comparing their pid with this one: an equal pid means the
  // client came through the pulse server.
  state.clients[0].securePID = "300";
  return state;
}

TEST(EventRelevance, OnlyWhatMayChangeTheReportCounts) {
  ServerState state = withTwoSources();
  state.clients = {{}, {}};
  state.clients[0].index = 10;
  state.clients[1].index = 11;
  // Kept unchanged, since the checks after the table compare against the stream exactly as the
  // plain basis saw it.
  const SourceOutputState output = recordingStream();
  state.sourceOutputs = {output};
  // Stream 5 of client 10 counts here, while client 11 records nothing. Later edits to the state
  // must not reach this basis.
  const ReportBasis plain = basisOf(state, CaptureRouting(state), false);
  state.sourceOutputs[0].source = 2;  // now it records a sink's monitor
  const ReportBasis monitor = basisOf(state, CaptureRouting(state), false);
  // The same state as for monitor. Just the last argument differs, and it alone makes the arrival
  // of the unrelated client 12 a change.
  const ReportBasis uncertain = basisOf(state, CaptureRouting(state), true);
  const ServerState pipeWireState = onPipeWire();
  const ReportBasis pipeWire = basisOf(pipeWireState, CaptureRouting(pipeWireState), false);
  // Corked after the monitor and uncertain bases are taken, so that just the paused one sees a
  // recorder that does not count.
  state.sourceOutputs[0].corked = true;
  const ReportBasis paused = basisOf(state, CaptureRouting(state), false);

  const struct {
    const char* what;
    pa_subscription_event_type_t event;
    // What the index names depends on the facility: with a source output 5 is the recording
    // stream, with a client 10 is its owner, with a sink 7 is the monitored one.
    std::uint32_t index;
    // A reference, so the bases above have to outlive the table.
    const ReportBasis& basis;
    Relevance relevance;
  } cases[] = {
      {"a recording stream comes",
       event(PA_SUBSCRIPTION_EVENT_SOURCE_OUTPUT, PA_SUBSCRIPTION_EVENT_NEW), 6, plain, kLook},
      {"a stream changes", event(PA_SUBSCRIPTION_EVENT_SOURCE_OUTPUT, PA_SUBSCRIPTION_EVENT_CHANGE),
       5, plain, kLook},
      {"a stream that counted goes",
       event(PA_SUBSCRIPTION_EVENT_SOURCE_OUTPUT, PA_SUBSCRIPTION_EVENT_REMOVE), 5, plain, kChange},
      {"a stream that did not count goes",
       event(PA_SUBSCRIPTION_EVENT_SOURCE_OUTPUT, PA_SUBSCRIPTION_EVENT_REMOVE), 6, plain, kNone},
      {"an idle client connects", event(PA_SUBSCRIPTION_EVENT_CLIENT, PA_SUBSCRIPTION_EVENT_NEW),
       12, plain, kNone},
      {"an idle client leaves", event(PA_SUBSCRIPTION_EVENT_CLIENT, PA_SUBSCRIPTION_EVENT_REMOVE),
       11, plain, kNone},
      {"a recording client renames itself",
       event(PA_SUBSCRIPTION_EVENT_CLIENT, PA_SUBSCRIPTION_EVENT_CHANGE), 10, plain, kChange},
      {"a client comes to PipeWire's pulse server",
       event(PA_SUBSCRIPTION_EVENT_CLIENT, PA_SUBSCRIPTION_EVENT_NEW), 12, pipeWire, kLookAtClient},
      {"an idle client leaves PipeWire's",
       event(PA_SUBSCRIPTION_EVENT_CLIENT, PA_SUBSCRIPTION_EVENT_REMOVE), 12, pipeWire, kNone},
      {"a paused recorder's client renames itself",
       event(PA_SUBSCRIPTION_EVENT_CLIENT, PA_SUBSCRIPTION_EVENT_CHANGE), 10, paused, kNone},
      {"any client, while a recorder could be one of several",
       event(PA_SUBSCRIPTION_EVENT_CLIENT, PA_SUBSCRIPTION_EVENT_NEW), 12, uncertain, kChange},
      {"a source's volume", event(PA_SUBSCRIPTION_EVENT_SOURCE, PA_SUBSCRIPTION_EVENT_CHANGE), 1,
       plain, kNone},
      {"a source comes", event(PA_SUBSCRIPTION_EVENT_SOURCE, PA_SUBSCRIPTION_EVENT_NEW), 3, plain,
       kChange},
      {"a sink's volume, no monitor recorded",
       event(PA_SUBSCRIPTION_EVENT_SINK, PA_SUBSCRIPTION_EVENT_CHANGE), 7, plain, kNone},
      {"a playing stream, no monitor recorded",
       event(PA_SUBSCRIPTION_EVENT_SINK_INPUT, PA_SUBSCRIPTION_EVENT_NEW), 4, plain, kNone},
      {"a playing stream while a monitor is recorded",
       event(PA_SUBSCRIPTION_EVENT_SINK_INPUT, PA_SUBSCRIPTION_EVENT_NEW), 4, monitor, kChange},
      {"the default source", event(PA_SUBSCRIPTION_EVENT_SERVER, PA_SUBSCRIPTION_EVENT_CHANGE), 0,
       plain, kNone},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(relevanceOf(c.event, c.index, c.basis), c.relevance) << c.what;
  }

  // A stream that came or changed, once looked at.
  SourceOutputState waiting = output;
  // The plain basis has no stream 6, so the answer rests on what the stream is now: it matters
  // once it is uncorked and has an audio rate.
  waiting.index = 6;
  waiting.corked = true;  // PipeWire's, before its session manager links it
  EXPECT_FALSE(streamMatters(6, waiting, plain));
  waiting.corked = false;
  EXPECT_TRUE(streamMatters(6, waiting, plain));
  waiting.rate = 25;  // a level meter
  EXPECT_FALSE(streamMatters(6, waiting, plain));
  // One that counted matters whatever it is now, gone included, unless it is
  // just as the report saw it (an event for its latency or its volume).
  EXPECT_TRUE(streamMatters(5, waiting, plain));
  EXPECT_TRUE(streamMatters(5, std::nullopt, plain));
  // Equal in every field to what the basis was built from, so a new report would say the same.
  EXPECT_FALSE(streamMatters(5, output, plain));
  SourceOutputState corked = output;
  corked.corked = true;
  EXPECT_TRUE(streamMatters(5, corked, plain));
  // Read twice since, once corked: it may have changed in between.
  ServerState twice;
  twice.sources = {{1, std::nullopt}};
  // Both entries carry index 5 and differ just in being corked. Matching one of them therefore
  // proves nothing, and both checks below expect the stream to matter.
  twice.sourceOutputs = {output, corked};
  const ReportBasis readTwice = basisOf(twice, CaptureRouting(twice), false);
  EXPECT_TRUE(streamMatters(5, output, readTwice));
  EXPECT_TRUE(streamMatters(5, corked, readTwice));
}

// A client that came to PipeWire's pulse server, once looked at.
TEST(EventRelevance, OnlyAClientThatTalksToPipeWireItselfMayOpenTheGraph) {
  const ServerState pipeWireState = onPipeWire();
  const ReportBasis pipeWire = basisOf(pipeWireState, CaptureRouting(pipeWireState), false);
  ServerState unknownServer = onPipeWire();
  // Without the pid on micwho's own client there is nothing to compare a newcomer's pid with, so
  // even 300 has to be taken as one that may open the graph.
  unknownServer.clients[0].securePID.reset();
  // Not marked as PipeWire, so a pid that differs opens nothing here.
  ServerState pulseAudio = withTwoSources();
  const struct {
    const char* what;
    std::optional<std::string> securePID;
    // Held by value, since some rows build their basis in place from a temporary.
    ReportBasis basis;
    bool opens;
  } cases[] = {
      {"a client of the pulse protocol", "300", pipeWire, false},
      {"a native client (pw-record, a JACK client, the session manager)", "4242", pipeWire, true},
      {"a client without PipeWire's record of it", std::nullopt, pipeWire, true},
      {"any client, where the pulse server's record is unknown", "300",
       basisOf(unknownServer, CaptureRouting(unknownServer), false), true},
      {"a client of PulseAudio", "4242", basisOf(pulseAudio, CaptureRouting(pulseAudio), false),
       false},
  };
  for (const auto& c : cases) {
    ClientState client;
    // An index other than micwho's own 20, so the client is a newcomer.
    client.index = 12;
    client.securePID = c.securePID;
    EXPECT_EQ(clientMayOpenGraph(client, c.basis), c.opens) << c.what;
  }
}

// A watch hears only the kinds of events that may change its report, and
// every event that may is of a kind it hears.
TEST(EventRelevance, AWatchHearsEveryEventThatMayChangeItsReport) {
  ServerState state = withTwoSources();
  state.clients = {{}};
  state.clients[0].index = 10;
  // Taken before a stream is added: there is a client, but nothing records.
  const ReportBasis idle = basisOf(state, CaptureRouting(state), false);
  state.sourceOutputs = {recordingStream()};
  const ReportBasis recording = basisOf(state, CaptureRouting(state), false);
  state.sourceOutputs[0].source = 2;
  const ReportBasis monitor = basisOf(state, CaptureRouting(state), false);
  // With no client on the route there is no client whose changes could alter the report, yet the
  // stream still records the monitor, so playing streams go on mattering.
  state.sourceOutputs[0].route.client.reset();  // the server's own stream
  const ReportBasis ownStream = basisOf(state, CaptureRouting(state), false);
  const ServerState nothing;
  const ReportBasis uncertain = basisOf(nothing, CaptureRouting(nothing), true);
  const ServerState pipeWireState = onPipeWire();
  const ReportBasis pipeWire = basisOf(pipeWireState, CaptureRouting(pipeWireState), false);

  const auto mask = [](const ReportBasis& basis) {
    return static_cast<unsigned>(eventsThatMatter(basis));
  };
  // A libpulse mask has the bit 1 << facility for each facility. The client facility is 5, so its
  // bit is 0x20.
  const auto heard = [&](const ReportBasis& basis, int facility) {
    return (mask(basis) & (1U << static_cast<unsigned>(facility))) != 0;
  };
  // With nothing recording, a report can change through a new recording stream or a source, so the
  // mask is compared whole: 8 | 2 = 10.
  EXPECT_EQ(mask(idle), static_cast<unsigned>(PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT |
                                              PA_SUBSCRIPTION_MASK_SOURCE));
  EXPECT_TRUE(heard(recording, PA_SUBSCRIPTION_EVENT_CLIENT));
  // Source 1 is no monitor, so what plays cannot matter to this report.
  EXPECT_FALSE(heard(recording, PA_SUBSCRIPTION_EVENT_SINK_INPUT));
  EXPECT_FALSE(heard(ownStream, PA_SUBSCRIPTION_EVENT_CLIENT));
  EXPECT_TRUE(heard(ownStream, PA_SUBSCRIPTION_EVENT_SINK_INPUT));
  EXPECT_TRUE(heard(uncertain, PA_SUBSCRIPTION_EVENT_CLIENT));
  // A client that talks to PipeWire itself is told of only as a client.
  EXPECT_TRUE(heard(pipeWire, PA_SUBSCRIPTION_EVENT_CLIENT));
  for (const ReportBasis* basis :
       {&idle, &recording, &monitor, &ownStream, &uncertain, &pipeWire}) {
    // Clearing the allowed bits must leave nothing: no basis may ask for a kind outside the
    // constant.
    EXPECT_EQ(mask(*basis) & ~static_cast<unsigned>(kEventsThatMayMatter), 0U);
    for (const int facility : {PA_SUBSCRIPTION_EVENT_SOURCE_OUTPUT, PA_SUBSCRIPTION_EVENT_SOURCE,
                               PA_SUBSCRIPTION_EVENT_CLIENT, PA_SUBSCRIPTION_EVENT_SINK,
                               PA_SUBSCRIPTION_EVENT_SINK_INPUT, PA_SUBSCRIPTION_EVENT_SERVER}) {
      for (const int kind : {PA_SUBSCRIPTION_EVENT_NEW, PA_SUBSCRIPTION_EVENT_CHANGE,
                             PA_SUBSCRIPTION_EVENT_REMOVE}) {
        // 5 and 10 are the stream and client the recording bases know, 6 and 12 are strangers to
        // them, and 0 serves for server events.
        for (const std::uint32_t index : {0U, 5U, 6U, 10U, 12U}) {
          // The check runs one way. Hearing an event that turns out not to matter is allowed, but
          // missing one that does would leave a report out of date.
          if (relevanceOf(event(facility, kind), index, *basis) == kNone) continue;
          EXPECT_TRUE(heard(*basis, facility)) << "facility " << facility << ", kind " << kind;
        }
      }
    }
  }
}

}  // namespace
}  // namespace micwho::platform::pulse
