/*
 * Drives the bookkeeping that decides, while a watch listens to a sound server, whether something
 * told since the last report is a change, and what must be looked at to know. A case gives the
 * book a basis, the facts the last report rested on, then plays events, look answers and read
 * starts against it in order. Each event or answer carries the phase of the read under way, which
 * decides whether it is judged at once, dropped, or held until setBasis() brings the new report.
 */
#include "platform/pulse/watch_bookkeeping.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace micwho::platform::pulse {
namespace {

using Book = WatchBookkeeping;

// PulseAudio keeps the facility in the low four bits and the kind in the bits above, so the or
// loses neither: a source output (3) removed (0x20) is 0x23. The cast is needed because an int
// does not convert to the enum by itself.
pa_subscription_event_type_t event(int facility, int kind) {
  return static_cast<pa_subscription_event_type_t>(facility | kind);
}

const pa_subscription_event_type_t kStreamCame =
    event(PA_SUBSCRIPTION_EVENT_SOURCE_OUTPUT, PA_SUBSCRIPTION_EVENT_NEW);
const pa_subscription_event_type_t kStreamWent =
    event(PA_SUBSCRIPTION_EVENT_SOURCE_OUTPUT, PA_SUBSCRIPTION_EVENT_REMOVE);
const pa_subscription_event_type_t kClientCame =
    event(PA_SUBSCRIPTION_EVENT_CLIENT, PA_SUBSCRIPTION_EVENT_NEW);
const pa_subscription_event_type_t kClientWent =
    event(PA_SUBSCRIPTION_EVENT_CLIENT, PA_SUBSCRIPTION_EVENT_REMOVE);
const pa_subscription_event_type_t kSinkInputCame =
    event(PA_SUBSCRIPTION_EVENT_SINK_INPUT, PA_SUBSCRIPTION_EVENT_NEW);

constexpr ReadPhase kIdle = ReadPhase::none;
constexpr ReadPhase kUnanswered = ReadPhase::unanswered;
// The read's first answer is already in, so the read may lack what is told now.
constexpr ReadPhase kAnswered = ReadPhase::answered;

// Client 10's stream 5, recording the capture source 1 (source 2 is sink
// 7's monitor).
SourceOutputState stream(std::uint32_t index, std::uint32_t source = 1) {
  SourceOutputState output;
  output.index = index;
  output.route.client = 10;
  output.source = source;
  output.rate = 48000;
  return output;
}

ServerState server() {
  ServerState state;
  state.sources = {{1, std::nullopt}, {2, 7}};
  state.clients = {{}};
  state.clients[0].index = 10;
  return state;
}

// Nothing records.
ReportBasis idle() {
  const ServerState state = server();
  return basisOf(state, CaptureRouting(state), false);
}

// Stream 5 records the microphone: it counts, and client 10 captures.
ReportBasis recording() {
  ServerState state = server();
  state.sourceOutputs = {stream(5)};
  return basisOf(state, CaptureRouting(state), false);
}

// Stream 5 records sink 7's monitor: then what plays may route capture.
ReportBasis recordingAMonitor() {
  ServerState state = server();
  state.sourceOutputs = {stream(5, 2)};
  return basisOf(state, CaptureRouting(state), false);
}

// PipeWire's pulse server, which stamps its own pid, 300, on every client of
// the pulse protocol; nothing records.
ReportBasis onPipeWire() {
  ServerState state = server();
  state.isPipeWire = true;
  // The one client listed is also the own client, so its stamp, 300, gives the pid to compare
  // others with: a client stamped 300 came through the pulse server, one stamped 4242 did not.
  state.ownClientIndex = 20;
  state.clients[0].index = 20;
  state.clients[0].securePID = "300";
  return basisOf(state, CaptureRouting(state), false);
}

ClientState client(const char* securePID) {
  ClientState seen;
  seen.index = 12;
  seen.securePID = securePID;
  return seen;
}

Steps lookAt(Look::At at, std::uint32_t index, bool hearAll) {
  return Steps{hearAll, {{at, index}}};
}
// The wrappers below for calls that return nothing give this same value, so a case that ends in
// one of them can expect nothing else.
const Steps kNothingToDo;

// Each case: what the last report rested on, then what happens, in order;
// whether the watch counts a change after it, and the steps the last
// happening called for.
struct Case {
  const char* what;
  std::function<ReportBasis()> basis;
  std::vector<std::function<Steps(Book&)>> happenings;
  bool changed;
  Steps lastSteps;
};

std::function<Steps(Book&)> told(pa_subscription_event_type_t kind, std::uint32_t index,
                                 ReadPhase phase) {
  // Captured by copy, since run() calls this after the arguments are gone.
  return [=](Book& book) { return book.told(kind, index, phase); };
}

std::function<Steps(Book&)> streamSeen(std::optional<SourceOutputState> now, ReadPhase phase) {
  return [=](Book& book) {
    book.streamSeen(now, phase);
    return Steps{};
  };
}

std::function<Steps(Book&)> clientSeen(ClientState seen, ReadPhase phase) {
  return [=](Book& book) {
    book.clientSeen(seen, phase);
    return Steps{};
  };
}

// A read begins and its report rests on `basis`.
std::function<Steps(Book&)> readGives(std::function<ReportBasis()> basis) {
  // The basis is built only when the happening runs, and the read itself is begun by an earlier
  // readBegins() in the row. setBasis() returns the steps that had to wait for the report, so a
  // row ending here compares those.
  return [=](Book& book) { return book.setBasis(basis()); };
}

std::function<Steps(Book&)> readBegins() {
  return [](Book& book) {
    book.readBegins();
    return Steps{};
  };
}

// Only the steps of the last happening are compared, so a look asked for midway is checked by a
// row that ends there. The steps of the first setBasis() are dropped.
void run(const Case& c) {
  Book book;
  book.setBasis(c.basis());
  Steps last;
  for (const auto& happen : c.happenings) last = happen(book);
  EXPECT_EQ(book.changed(), c.changed) << c.what;
  EXPECT_EQ(last, c.lastSteps) << c.what;
}

// With no read under way the basis decides at once. Under recording(), stream 5 going is a change
// because the report counted it, and stream 6 going is not. The event for a new stream carries
// only an index, so it costs a look, and the verdict waits for streamSeen(): a stream equal to the
// one reported is no change, one that has gone already is.
TEST(WatchBookkeeping, BetweenReadsEachTellingIsJudgedByTheLastReport) {
  const Case cases[] = {
      {"a stream that counted goes", recording, {told(kStreamWent, 5, kIdle)}, true, kNothingToDo},
      {"a stream that never counted goes",
       recording,
       {told(kStreamWent, 6, kIdle)},
       false,
       kNothingToDo},
      {"a stream comes: looked at, and every kind of event that may matter heard meanwhile",
       idle,
       {told(kStreamCame, 6, kIdle)},
       false,
       lookAt(Look::At::stream, 6, true)},
      {"the stream looked at records the microphone",
       idle,
       {told(kStreamCame, 6, kIdle), streamSeen(stream(6), kIdle)},
       true,
       kNothingToDo},
      {"the stream looked at is as the last report saw it",
       recording,
       {told(kStreamCame, 5, kIdle), streamSeen(stream(5), kIdle)},
       false,
       kNothingToDo},
      {"the stream looked at has gone already",
       idle,
       {told(kStreamCame, 6, kIdle), streamSeen(std::nullopt, kIdle)},
       true,
       kNothingToDo},
      {"a capturing client leaves", recording, {told(kClientWent, 10, kIdle)}, true, kNothingToDo},
      {"an idle client leaves", recording, {told(kClientWent, 11, kIdle)}, false, kNothingToDo},
      {"a client comes to PipeWire's pulse server: looked at",
       onPipeWire,
       {told(kClientCame, 12, kIdle)},
       false,
       lookAt(Look::At::client, 12, false)},
      {"the client looked at talks to PipeWire itself, whatever it says it is",
       onPipeWire,
       {clientSeen(client("4242"), kIdle)},
       true,
       kNothingToDo},
      {"the client looked at speaks the pulse protocol",
       onPipeWire,
       {clientSeen(client("300"), kIdle)},
       false,
       kNothingToDo},
      {"something plays while a monitor is recorded",
       recordingAMonitor,
       {told(kSinkInputCame, 3, kIdle)},
       true,
       kNothingToDo},
      {"something plays while the microphone is recorded",
       recording,
       {told(kSinkInputCame, 3, kIdle)},
       false,
       kNothingToDo},
  };
  for (const Case& c : cases) run(c);
}

// The first answer is given after the event and so already shows its effect; the book drops the
// event instead of holding it. That is why stream 5 going raises nothing even after
// readGives(idle). The last row shows that readBegins() also clears a change noted earlier.
TEST(WatchBookkeeping, WhatIsToldBeforeAReadsFirstAnswerIsInThatRead) {
  const Case cases[] = {
      {"a counted stream goes",
       recording,
       {readBegins(), told(kStreamWent, 5, kUnanswered)},
       false,
       kNothingToDo},
      {"a stream comes: not even looked at",
       idle,
       {readBegins(), told(kStreamCame, 6, kUnanswered)},
       false,
       kNothingToDo},
      {"a recording stream's look answers",
       idle,
       {readBegins(), streamSeen(stream(6), kUnanswered)},
       false,
       kNothingToDo},
      {"a stream's look finds it gone",
       idle,
       {readBegins(), streamSeen(std::nullopt, kUnanswered)},
       false,
       kNothingToDo},
      {"a client's look answers",
       onPipeWire,
       {readBegins(), clientSeen(client("4242"), kUnanswered)},
       false,
       kNothingToDo},
      {"nor is it judged once the read gives its report",
       recording,
       {readBegins(), told(kStreamWent, 5, kUnanswered), readGives(idle)},
       false,
       kNothingToDo},
      {"a change before the read began is in it",
       recording,
       {told(kStreamWent, 5, kIdle), readBegins()},
       false,
       kNothingToDo},
  };
  for (const Case& c : cases) run(c);
}

// Past the first answer an event is held and judged when setBasis() brings the new report; the old
// one has no say. Stream 5 going is a change when idle() gives way to recording(), and none the
// other way round. Two things do not wait: a new stream is looked at at once, and a look that
// finds its stream gone counts at once. A second readBegins() drops what was held.
TEST(WatchBookkeeping, WhatIsToldPastAReadsFirstAnswerIsJudgedByThatReadsReport) {
  const Case cases[] = {
      {"waits for the report",
       recording,
       {readBegins(), told(kStreamWent, 5, kAnswered)},
       false,
       kNothingToDo},
      {"a stream the new report counts goes",
       idle,
       {readBegins(), told(kStreamWent, 5, kAnswered), readGives(recording)},
       true,
       kNothingToDo},
      {"a stream the new report does not count goes",
       recording,
       {readBegins(), told(kStreamWent, 5, kAnswered), readGives(idle)},
       false,
       kNothingToDo},
      {"something plays, and the new report records a monitor",
       idle,
       {readBegins(), told(kSinkInputCame, 3, kAnswered), readGives(recordingAMonitor)},
       true,
       kNothingToDo},
      {"a client comes to PipeWire: looked at once the report is in",
       onPipeWire,
       {readBegins(), told(kClientCame, 12, kAnswered), readGives(onPipeWire)},
       false,
       lookAt(Look::At::client, 12, false)},
      {"a stream comes: looked at at once, before it may go",
       idle,
       {readBegins(), told(kStreamCame, 6, kAnswered)},
       false,
       lookAt(Look::At::stream, 6, true)},
      {"the stream looked at waits for the report",
       idle,
       {readBegins(), streamSeen(stream(6), kAnswered)},
       false,
       kNothingToDo},
      {"the stream looked at is not in the new report",
       idle,
       {readBegins(), streamSeen(stream(6), kAnswered), readGives(idle)},
       true,
       kNothingToDo},
      {"the stream looked at is in the new report as it was seen",
       idle,
       {readBegins(), streamSeen(stream(6), kAnswered), readGives([] {
          // recording() lists stream 5, so this report is built by hand to list stream 6 just as
          // streamSeen() gave it; equal details mean no change.
          ServerState state = server();
          state.sourceOutputs = {stream(6)};
          return basisOf(state, CaptureRouting(state), false);
        })},
       false,
       kNothingToDo},
      {"the stream looked at had gone: a change whatever the report",
       idle,
       {readBegins(), streamSeen(std::nullopt, kAnswered)},
       true,
       kNothingToDo},
      {"a read that begins forgets what the last one left to judge",
       idle,
       {readBegins(), told(kStreamWent, 5, kAnswered), readBegins(), readGives(recording)},
       false,
       kNothingToDo},
  };
  for (const Case& c : cases) run(c);
}

// kMostGlimpses bounds two things: the glimpses kept for the next read and the events held during
// one. Past either bound the book notes a change instead of collecting more, so its memory stays
// limited however busy a client is.
TEST(WatchBookkeeping, AClientThatNeverPausesCostsOneChangeNotEndlessLooks) {
  Book full;
  full.setBasis(idle());
  for (std::uint32_t i = 0; i < Book::kMostGlimpses; ++i) full.streamSeen(stream(100 + i), kIdle);
  // Clears the change but not the glimpses, so the change expected below can only come from the
  // event told to the full book.
  full.changeTaken();
  // Every glimpse is kept for the next read, and no more streams are asked for.
  EXPECT_EQ(full.told(kStreamCame, 6, kIdle), (Steps{true, {}}));
  EXPECT_TRUE(full.changed());
  EXPECT_EQ(full.takeGlimpses().size(), Book::kMostGlimpses);
  EXPECT_TRUE(full.takeGlimpses().empty());

  Book busyRead;
  busyRead.setBasis(idle());
  busyRead.readBegins();
  for (std::uint32_t i = 0; i < Book::kMostGlimpses; ++i) {
    // None of these clients captures in idle(), so a judgement would find no change; the one
    // expected below comes from the bound alone.
    busyRead.told(kClientWent, 1000 + i, kAnswered);
  }
  EXPECT_FALSE(busyRead.changed());
  busyRead.told(kClientWent, 11, kAnswered);
  EXPECT_TRUE(busyRead.changed()) << "past the bound, what is told counts as a change at once";
}

// The phase settles how a stream is judged, not whether its glimpse is kept: stream 6 is seen
// while the read is unanswered and raises no change, yet it is held. The look that found nothing
// adds no entry, and the order of sight is kept.
TEST(WatchBookkeeping, EveryStreamGlimpsedIsHeldForTheNextRead) {
  Book book;
  book.setBasis(idle());
  book.readBegins();
  book.streamSeen(stream(6), kUnanswered);
  book.streamSeen(std::nullopt, kIdle);
  book.streamSeen(stream(7), kAnswered);
  book.streamSeen(stream(8), kIdle);
  std::vector<std::uint32_t> held;
  for (const SourceOutputState& glimpse : book.takeGlimpses()) held.push_back(glimpse.index);
  EXPECT_EQ(held, (std::vector<std::uint32_t>{6, 7, 8}));
}

// noteChange() sets the change with no event or basis to weigh. Both changeTaken() and
// readBegins() clear it, the second because the read that starts then will show it.
TEST(WatchBookkeeping, AChangeTakenIsGoneAndOneNotedNeedsNoJudging) {
  Book book;
  book.setBasis(idle());
  book.noteChange();
  EXPECT_TRUE(book.changed());
  book.changeTaken();
  EXPECT_FALSE(book.changed());
  book.noteChange();
  book.readBegins();
  EXPECT_FALSE(book.changed()) << "a change before a read began is in it";
}

}  // namespace
}  // namespace micwho::platform::pulse
