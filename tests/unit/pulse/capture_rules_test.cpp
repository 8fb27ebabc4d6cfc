/*
 * Checks how a snapshot of a sound server's state turns into a verdict on who captures the
 * microphone. The cases start from server(), reshape it with loopback(), remapSource(),
 * echoCanceller() or by hand, and build a CaptureRouting from the result, sometimes together with
 * what PipeWire's graph reaches. The routing goes to countsAsCapture for a single stream, to
 * capturesByClient for one answer per client, or to exitsOf; graphMayAdd takes the state without a
 * routing. A state must have its final shape before its routing is built, so a later change is
 * followed by a new one.
 */
#include "platform/pulse/capture_rules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "platform/pulse/server_exits.h"

namespace micwho::platform::pulse {
namespace {

// The index ranges keep apart: sinks 10 to 14, their monitors 110 to 114, and module sources at 30
// plus the module (38 and 39 here). Source 42 in the table below is therefore listed nowhere.
constexpr std::uint32_t kMic = 0;
constexpr std::uint32_t kPlayerSink = 10, kHideSink = 11, kFarSink = 12, kCombineSink = 13;
// Each sink's monitor is source 100 + the sink's index.
constexpr std::uint32_t monitorOf(std::uint32_t sink) { return 100 + sink; }

// A microphone, four sinks with their monitors, and a recording client 5.
ServerState server() {
  ServerState state;
  // The microphone has to stay first: a later test erases sources.begin() to leave nothing but
  // monitors. No sink is named for it, which is what tells it from a monitor.
  state.sources.push_back({kMic, std::nullopt});
  // The order fixes the positions: the combine sink ends up at sinks[3], where a case below gives
  // it an owner module.
  for (const std::uint32_t sink : {kPlayerSink, kHideSink, kFarSink, kCombineSink}) {
    state.sinks.emplace_back().index = sink;
    state.sinks.back().objectID = 200 + sink;  // its node in PipeWire's graph
    state.sources.push_back({monitorOf(sink), sink});
  }
  // Client 5 stands at clients[0], so its answer comes first in what capturesByClient returns.
  state.clients.push_back({});
  state.clients.back().index = 5;
  return state;
}

// Gives a stream that counts as it stands when the source is the microphone: it has a client, is
// not corked, and 44100 Hz is far above the 500 Hz the table below needs.
SourceOutputState recordingFrom(std::uint32_t source) {
  SourceOutputState output;
  output.index = 50;
  output.route.client = 5;
  output.source = source;
  output.rate = 44100;
  return output;
}

// A loopback module: it records `from` and plays into `into`.
void loopback(ServerState& state, std::uint32_t module, std::uint32_t from, std::uint32_t into) {
  SourceOutputState capture;
  // Both ends name the same owner module and no client. That shared module is the only tie between
  // what is recorded here and what is played below.
  capture.route.ownerModule = module;
  capture.source = from;
  capture.rate = 48000;
  // Cases that cork one end reach it with back(), so each end must be the last entry of its list
  // when this returns.
  state.sourceOutputs.push_back(capture);
  // The values are the index, the route (client, owner module, link group), the sink played into,
  // and whether the stream is corked.
  state.sinkInputs.push_back({0, {std::nullopt, module, std::nullopt}, into, false});
}

// Echo cancellation: it records the microphone into a source of its own and
// plays what is played into its own sink (kEchoSink) on to `into`.
constexpr std::uint32_t kEchoSink = 14;
void echoCanceller(ServerState& state, std::uint32_t module, std::uint32_t into) {
  // The two streams look just like a loopback's from the microphone. What sets the module apart is
  // the sink it owns as well: what it plays on is then taken to come from that sink, not from its
  // recording.
  loopback(state, module, kMic, into);
  state.sinks.emplace_back().index = kEchoSink;
  state.sinks.back().ownerModule = module;
  state.sources.push_back({monitorOf(kEchoSink), kEchoSink});
}

// A module's source that puts out what the module's own stream records from
// `master` (a remap or virtual source); its index is 30 + the module's.
std::uint32_t remapSource(ServerState& state, std::uint32_t module, std::uint32_t master) {
  SourceOutputState feed;
  // The module index ties this stream to the source added below. There is no playing end, because
  // what is recorded comes out as a source and not in a sink.
  feed.route.ownerModule = module;
  feed.source = master;
  feed.rate = 48000;
  state.sourceOutputs.push_back(feed);
  SourceState& source = state.sources.emplace_back();
  source.index = 30 + module;
  source.ownerModule = module;
  // A caller can record from the result or put another module's source on top of it: module 8 over
  // the microphone gives 38, and module 9 over 38 gives 39.
  return source.index;
}

// The stream under test is handed to countsAsCapture on its own and is not added to the state, so
// what the routing finds comes from the rest of the server.
TEST(CaptureRules, AStreamCountsOnlyForWhatTheServerEnforces) {
  const struct {
    const char* what;
    // A plain function pointer, so the lambdas in the table cannot capture anything; all they
    // change comes in through the two parameters.
    void (*change)(SourceOutputState&, ServerState&);
    bool counts;
    // Empty unless a case sets it, so most rows are decided by the server's own lists.
    pipewire::GraphReach graph = {};
  } cases[] = {
      {"a plain recording of the microphone", [](auto&, auto&) {}, true},
      {"corked: the server sends it nothing", [](auto& o, auto&) { o.corked = true; }, false},
      {"a level meter at 25 Hz", [](auto& o, auto&) { o.rate = 25; }, false},
      {"just below speech", [](auto& o, auto&) { o.rate = 499; }, false},
      {"just enough for speech", [](auto& o, auto&) { o.rate = 500; }, true},
      {"not connected to a source", [](auto& o, auto&) { o.source.reset(); }, false},
      {"from a source the server does not list", [](auto& o, auto&) { o.source = 42; }, false},
      {"a sink monitor that only a player feeds",
       [](auto& o, auto& s) {
         o.source = monitorOf(kPlayerSink);
         // Client 7 plays into the sink and records nothing, so there is no capture source behind
         // monitor 110.
         s.sinkInputs.push_back({1, {7, std::nullopt, std::nullopt}, kPlayerSink, false});
       },
       false},
      {"a sink monitor that a loopback feeds from the microphone",
       [](auto& o, auto& s) {
         o.source = monitorOf(kHideSink);
         // The microphone (0) goes through module 4 into sink 11 and comes out at its monitor,
         // 111, which the stream records.
         loopback(s, 4, kMic, kHideSink);
       },
       true},
      {"the same loopback, corked",
       [](auto& o, auto& s) {
         o.source = monitorOf(kHideSink);
         loopback(s, 4, kMic, kHideSink);
         // The last recording stream is the loopback's. With that end stopped nothing enters the
         // module, so nothing reaches sink 11.
         s.sourceOutputs.back().corked = true;
       },
       false},
      {"the same loopback with its playing end corked",
       [](auto& o, auto& s) {
         o.source = monitorOf(kHideSink);
         loopback(s, 4, kMic, kHideSink);
         // Here the module still records the microphone but puts nothing into the sink. Either end
         // alone breaks the path.
         s.sinkInputs.back().corked = true;
       },
       false},
      {"two loopbacks deep",
       [](auto& o, auto& s) {
         o.source = monitorOf(kFarSink);
         // The loopback further from the microphone is listed first. One pass over the streams in
         // list order would find monitor 111 not yet fed and miss the path 0, 11, 111, 12, 112;
         // the search has to go on until nothing new is reached.
         loopback(s, 5, monitorOf(kHideSink), kFarSink);
         loopback(s, 4, kMic, kHideSink);
       },
       true},
      {"a routing cycle that no capture source enters",
       [](auto& o, auto& s) {
         o.source = monitorOf(kFarSink);
         // Sink 11 feeds sink 12 and sink 12 feeds sink 11. The search must end all the same, and
         // must not take the two feeding each other for a capture.
         loopback(s, 4, monitorOf(kFarSink), kHideSink);
         loopback(s, 5, monitorOf(kHideSink), kFarSink);
       },
       false},
      {"a routing cycle that the microphone enters",
       [](auto& o, auto& s) {
         o.source = monitorOf(kFarSink);
         loopback(s, 4, monitorOf(kFarSink), kHideSink);
         loopback(s, 5, monitorOf(kHideSink), kFarSink);
         // The same ring with one way in: the microphone enters at sink 11, passes through module
         // 5 into sink 12, and comes out at the recorded monitor 112.
         loopback(s, 6, kMic, kHideSink);
       },
       true},
      {"a module's source over a sink's monitor that nothing feeds: desktop audio",
       [](auto& o, auto& s) { o.source = remapSource(s, 8, monitorOf(kPlayerSink)); }, false},
      {"the same module's source, once a loopback feeds that sink from the microphone",
       [](auto& o, auto& s) {
         // Source 38 is made before anything feeds its master, monitor 111. The loopback added
         // next must still count, since the order of the lists carries no meaning.
         o.source = remapSource(s, 8, monitorOf(kHideSink));
         loopback(s, 4, kMic, kHideSink);
       },
       true},
      {"a module's source over the microphone",
       [](auto& o, auto& s) { o.source = remapSource(s, 8, kMic); }, true},
      {"a module's source whose own stream is corked",
       [](auto& o, auto& s) {
         o.source = remapSource(s, 8, kMic);
         // remapSource pushed the module's stream last, so this corks the feed and not the stream
         // under test, which goes on recording source 38.
         s.sourceOutputs.back().corked = true;
       },
       false},
      {"a module's source over another module's source over a monitor nothing feeds",
       [](auto& o, auto& s) {
         // The inner call runs first and returns 38, which becomes the master of source 39. The
         // chain ends at monitor 110, which nothing feeds.
         o.source = remapSource(s, 9, remapSource(s, 8, monitorOf(kPlayerSink)));
       },
       false},
      {"a combine sink passes on what it is fed",
       [](auto& o, auto& s) {
         o.source = monitorOf(kFarSink);
         // The combine module has no recording stream. The link runs from the sink it owns (13)
         // through its playing stream into sink 12, so the microphone looped into 13 comes out at
         // monitor 112.
         s.sinks[3].ownerModule = 8;  // the combine sink
         s.sinkInputs.push_back({2, {std::nullopt, 8, std::nullopt}, kFarSink, false});
         loopback(s, 4, kMic, kCombineSink);
       },
       true},
      {"a PipeWire filter's two ends share a link group",
       [](auto& o, auto& s) {
         o.source = monitorOf(kHideSink);
         SourceOutputState capture;
         // Neither end has an owner module or a client, so the equal link group is all that joins
         // them.
         capture.route.linkGroup = "filter-1";
         capture.source = kMic;
         capture.rate = 48000;
         s.sourceOutputs.push_back(capture);
         s.sinkInputs.push_back({3, {std::nullopt, std::nullopt, "filter-1"}, kHideSink, false});
       },
       true},
      {"echo cancellation plays on what its sink receives, not the microphone",
       [](auto& o, auto& s) {
         o.source = monitorOf(kFarSink);
         // The module does record the microphone and does play into sink 12, yet its own sink 14
         // receives nothing, so there is nothing for it to play on.
         echoCanceller(s, 7, kFarSink);
       },
       false},
      {"the microphone looped into the echo canceller's sink reaches the sink after it",
       [](auto& o, auto& s) {
         o.source = monitorOf(kFarSink);
         echoCanceller(s, 7, kFarSink);
         // Now sink 14 is fed by module 4, and the echo canceller carries that on into sink 12 and
         // so to monitor 112.
         loopback(s, 4, kMic, kEchoSink);
       },
       true},
      {"PipeWire's graph links the microphone into a sink",
       [](auto& o, auto&) { o.source = monitorOf(kHideSink); },
       true,
       {.nodes = {200 + kHideSink}, .receivingClients = {}}},
      {"PipeWire's graph links the microphone to the stream itself",
       [](auto& o, auto&) {
         o.source = monitorOf(kPlayerSink);
         // Nothing in the server's lists feeds monitor 110. The stream counts only because the
         // graph names its own node, 77.
         o.objectID = 77;
       },
       true,
       {.nodes = {77}, .receivingClients = {}}},
      {"the same stream, corked",
       [](auto& o, auto&) {
         o.source = monitorOf(kPlayerSink);
         o.objectID = 77;
         // Corking outweighs the graph: the node is still reached, but the server sends a corked
         // stream nothing.
         o.corked = true;
       },
       false,
       {.nodes = {77}, .receivingClients = {}}},
      {"a client playing the microphone into a sink does not feed it",
       [](auto& o, auto& s) {
         o.source = monitorOf(kHideSink);
         SourceOutputState capture = recordingFrom(kMic);
         // Client 9 both records the microphone and plays into sink 11. A shared client, unlike a
         // shared module or link group, does not join the two streams, so monitor 111 stays unfed.
         capture.route.client = 9;
         s.sourceOutputs.push_back(capture);
         s.sinkInputs.push_back({4, {9, std::nullopt, std::nullopt}, kHideSink, false});
       },
       false},
  };
  for (const auto& c : cases) {
    ServerState state = server();
    SourceOutputState output = recordingFrom(kMic);
    // The change has to come before the routing is built, since the routing is what the state's
    // loopbacks and sinks are worked out into.
    c.change(output, state);
    const CaptureRouting routing(state, c.graph);
    EXPECT_EQ(countsAsCapture(output, routing), c.counts) << c.what;
  }
}

TEST(CaptureRules, ThereIsAnInputDeviceWhileTheServerHasACaptureSource) {
  ServerState state = server();
  EXPECT_TRUE(CaptureRouting(state).hasCaptureSource());
  state.sources.erase(state.sources.begin());  // only the sink monitors are left
  EXPECT_FALSE(CaptureRouting(state).hasCaptureSource());
  // A stream on a monitor does not make up for the missing microphone: client 5 is still listed,
  // with none as its answer.
  state.sourceOutputs.push_back(recordingFrom(monitorOf(kPlayerSink)));
  EXPECT_EQ(capturesByClient(state, CaptureRouting(state)), std::vector<Capture>{Capture::none});
}

TEST(CaptureRules, AStreamWithoutAClientCountsForTheClientPipeWireNames) {
  ServerState state = server();
  // The two object IDs are what PipeWire's names are matched against; they are unrelated to the
  // client indexes 5 and 6.
  state.clients[0].objectID = 38;
  state.clients.push_back({});
  state.clients.back().index = 6;
  state.clients.back().objectID = 41;
  SourceOutputState virtualStream = recordingFrom(kMic);
  // With no client index on the route, the object ID 41 is the only lead to client 6.
  virtualStream.route.client.reset();
  virtualStream.clientObjectID = 41;
  // Replaces the whole list, so the stream without a client is the only one and client 5 has
  // nothing to answer for.
  state.sourceOutputs.assign(1, virtualStream);

  state.isPipeWire = true;
  EXPECT_EQ(capturesByClient(state, CaptureRouting(state)),
            (std::vector<Capture>{Capture::none, Capture::virtualStream}));
  state.sourceOutputs.push_back(recordingFrom(kMic));  // and one of its own
  // Client 6 now has both kinds of stream, and its own outranks the one attributed to it.
  state.sourceOutputs.back().route.client = 6;
  EXPECT_EQ(capturesByClient(state, CaptureRouting(state)),
            (std::vector<Capture>{Capture::none, Capture::ownStream}));
  // Its own stream stays what counts whatever the server lists first and
  // whatever node of its the graph reaches: the attribution never takes a
  // client's own stream for the daemon's.
  ServerState ownFirst = state;
  std::reverse(ownFirst.sourceOutputs.begin(), ownFirst.sourceOutputs.end());
  EXPECT_EQ(
      capturesByClient(ownFirst, CaptureRouting(ownFirst, {.nodes = {}, .receivingClients = {41}})),
      (std::vector<Capture>{Capture::none, Capture::ownStream}));

  // On PulseAudio a stream without a client is the server's own, whatever
  // properties it carries.
  state.isPipeWire = false;
  // Takes the client's own stream away again. The one left still carries object ID 41, which
  // counted above while isPipeWire was set.
  state.sourceOutputs.pop_back();
  EXPECT_EQ(capturesByClient(state, CaptureRouting(state)),
            (std::vector<Capture>{Capture::none, Capture::none}));
}

TEST(CaptureRules, AClientWhoseNodeTheGraphReachesCapturesUnlessItIsThePulseServers) {
  ServerState state = server();
  state.isPipeWire = true;
  state.clients[0].objectID = 38;
  state.clients[0].securePID = "700";  // micwho's own, through the pulse server
  // The pulse server's pid is learnt from micwho's own client: it connects through that server, so
  // the pid on its record, 700, is the server's.
  state.ownClientIndex = state.clients[0].index;
  const struct {
    const char* what;
    std::optional<std::string> clientAPI;
    std::optional<std::string> securePID;
    Capture capture;
  } cases[] = {
      {"a JACK client", "jack", "4242", Capture::graphNode},
      {"a native client (the session manager too: no word hides a node that takes capture in)",
       std::nullopt, "4242", Capture::graphNode},
      {"the pulse server's own, which loads its modules", std::nullopt, "700", Capture::none},
      {"a client of the pulse protocol", "pipewire-pulse", "700", Capture::graphNode},
  };
  // No case has a recording stream, so the graph reaching object 41 is the only thing that can
  // make client 6 capture. Among clients with pid 700, the client API decides: unset means one of
  // the server's own, set means a client of the pulse protocol.
  for (const auto& c : cases) {
    ServerState s = state;
    s.clients.emplace_back().index = 6;
    s.clients.back().objectID = 41;
    s.clients.back().clientAPI = c.clientAPI;
    s.clients.back().securePID = c.securePID;
    EXPECT_EQ(capturesByClient(s, CaptureRouting(s, {.nodes = {}, .receivingClients = {41}})),
              (std::vector<Capture>{Capture::none, c.capture}))
        << c.what;
  }
  // Where the pulse server's record is not told (micwho's own client has no
  // pid on record), no client is taken for the pulse server's own: one the
  // daemon records no pid for captures too.
  ServerState unrecorded = state;
  // Both clients now have no pid on record. Two empty optionals compare equal in C++, so a bare
  // comparison would take client 6 for the pulse server's own and drop its capture.
  unrecorded.clients[0].securePID.reset();
  unrecorded.clients.emplace_back().index = 6;
  unrecorded.clients.back().objectID = 41;
  EXPECT_EQ(capturesByClient(unrecorded,
                             CaptureRouting(unrecorded, {.nodes = {}, .receivingClients = {41}})),
            (std::vector<Capture>{Capture::none, Capture::graphNode}));
}

TEST(CaptureRules, PipeWiresGraphIsNeededOnlyWhereItMayAddACapture) {
  // micwho (5) and a recorder of the microphone (6), both through the pulse
  // server (pid 700); micwho's own connection to the graph (4000), which is
  // passed over.
  ServerState base = server();
  base.isPipeWire = true;
  base.ownClientIndex = 5;
  base.clients[0].securePID = "700";
  const auto addClient = [](ServerState& state, std::uint32_t index, const char* securePID) {
    ClientState& client = state.clients.emplace_back();
    client.index = index;
    client.securePID = securePID;
    // The pointer is good only until the next client is added, which may move the vector's
    // storage; the calls below use it at once or not at all.
    return &client;
  };
  addClient(base, 6, "700")->clientAPI = "pipewire-pulse";
  addClient(base, 7, "4000");
  base.sourceOutputs.push_back(recordingFrom(kMic));
  // This stays sourceOutputs[0], the stream the cases change.
  base.sourceOutputs.back().route.client = 6;
  // A client without a recorded pid compares unequal to the text, so it is not passed over.
  const auto passedOver = [](const ClientState& c) { return c.securePID == "4000"; };

  const struct {
    const char* what;
    void (*change)(ServerState&);
    bool mayAdd;
  } cases[] = {
      {"pulse clients that record a capture source, and the server's own parts",
       [](ServerState&) {}, false},
      {"PulseAudio has no graph", [](ServerState& s) { s.isPipeWire = false; }, false},
      {"a stream records a sink's monitor",
       [](ServerState& s) { s.sourceOutputs[0].source = monitorOf(kPlayerSink); }, true},
      {"a paused stream records a sink's monitor",
       [](ServerState& s) {
         s.sourceOutputs[0].source = monitorOf(kPlayerSink);
         // The same source as in the case before, but a corked stream gets no audio whatever the
         // graph feeds into that sink.
         s.sourceOutputs[0].corked = true;
       },
       false},
      {"a stream records what the server does not name",
       [](ServerState& s) {
         s.sourceOutputs[0].source.reset();
         s.sourceOutputs[0].objectID = 300;
       },
       true},
      {"a pipe sink takes audio out of the server",
       [](ServerState& s) {
         // No sink or stream goes with the module: its presence alone is enough for the graph to
         // matter.
         s.modules.push_back({3, "module-pipe-sink"});
       },
       true},
      {"a client of PipeWire's own (a JACK client, a loopback)",
       [](ServerState& s) { s.clients.emplace_back().securePID = "4242"; }, true},
      {"one that calls itself a pulse client, on a connection of its own",
       [](ServerState& s) {
         s.clients.emplace_back().securePID = "4242";
         // The client API is the client's own word. Its pid is 4242 and not the pulse server's
         // 700, and that decides.
         s.clients.back().clientAPI = "pipewire-pulse";
       },
       true},
      {"one PipeWire knows no process of", [](ServerState& s) { s.clients.emplace_back(); }, true},
      {"the session manager, which owns no sink: what a client says of itself spares nothing",
       [](ServerState& s) { s.clients.emplace_back().securePID = "4250"; }, true},
      {"a stream records a module's source over a sink's monitor",
       [](ServerState& s) { s.sourceOutputs[0].source = remapSource(s, 8, monitorOf(kFarSink)); },
       true},
  };
  for (const auto& c : cases) {
    ServerState state = base;
    c.change(state);
    EXPECT_EQ(graphMayAdd(state, passedOver), c.mayAdd) << c.what;
  }
}

// Over generated states of a PipeWire server: where the graph is not needed,
// no graph the world allows changes how any client but the daemon captures,
// nor where capture leaves the server. In that world the pulse protocol's
// clients own only their streams; the receivers outside recording streams
// are PipeWire's own clients and the pulse server's own connections.
TEST(CaptureRules, AGraphNotNeededChangesNothing) {
  // A fixed seed gives the same states on every run, so the state number in a failure message is
  // enough to find it again. Taking remainders instead of using a library distribution keeps the
  // draws the same across standard libraries.
  std::mt19937 random(20261217);
  // The bound must not be zero. For 5 the results are 0 to 4.
  const auto below = [&](std::size_t n) { return static_cast<std::uint32_t>(random() % n); };
  const auto chance = [&](std::uint32_t percent) { return below(100) < percent; };
  const std::vector<std::string> moduleNames = {"module-null-sink", "module-loopback",
                                                "module-pipe-sink", "module-tunnel-sink-new",
                                                "module-rtp-send"};
  const auto passedOver = [](const ClientState& c) { return c.securePID == "4000"; };
  int unneeded = 0;
  for (int n = 0; n < 20000; ++n) {
    ServerState state = server();
    state.isPipeWire = true;
    state.ownClientIndex = 5;
    state.clients[0].securePID = "700";
    state.clients[0].clientAPI = "pipewire-pulse";
    state.clients[0].objectID = 40;
    // Modules 1 to 3 are each listed in about a third of the states, while sinks and streams below
    // pick owners from 1 to 3 regardless, so an owner may be a module the state does not list.
    for (std::uint32_t m = 1; m <= 3; ++m) {
      if (chance(30)) state.modules.push_back({m, moduleNames[below(moduleNames.size())]});
    }
    for (SinkState& sink : state.sinks) {
      if (chance(50)) sink.ownerModule = 1 + below(3);
      // A path of its own for each sink, so that a pipe wrongly added or dropped shows in the
      // comparison of exits.
      sink.device = "/run/fifo" + std::to_string(sink.index);
    }
    // Object IDs of the clients that the generated graph may report as receiving capture. Pulse
    // protocol clients and micwho's own connection are left out.
    std::vector<std::uint32_t> receivers;
    // The bound is drawn again on each round, so one client is certain, at most four are added,
    // and small numbers are more common. Their object IDs follow on from 40 without a gap.
    for (std::uint32_t c = 1; c <= 1 + below(4); ++c) {
      ClientState& client = state.clients.emplace_back();
      client.index = 5 + c;
      client.objectID = static_cast<ObjectID>(40 + c);
      switch (below(5)) {
        case 0: client.securePID = "700", client.clientAPI = "pipewire-pulse"; break;
        case 1: client.securePID = "700", receivers.push_back(40 + c); break;
        case 2: client.securePID = "4000"; break;  // micwho's own connection to the graph
        case 3:
          // The session manager, whose nodes may take capture in like any
          // other native client's.
          client.securePID = "4250";
          // Sometimes a sink belongs to this client, so states with and without such ownership are
          // both covered.
          if (chance(50)) state.sinks[below(state.sinks.size())].clientObjectID = client.objectID;
          receivers.push_back(40 + c);
          break;
        // The pids come out as 4243 to 4246, clear of 700, 4000 and 4250 used above.
        default: client.securePID = std::to_string(4242 + c), receivers.push_back(40 + c);
      }
    }
    const std::uint32_t clients = static_cast<std::uint32_t>(state.clients.size());
    const std::vector<std::optional<std::uint32_t>> sources = {
        kMic, monitorOf(kPlayerSink), monitorOf(kHideSink), monitorOf(kFarSink), std::nullopt};
    for (std::uint32_t o = 0; o < below(5); ++o) {
      SourceOutputState output;
      output.index = 50 + o;
      // At most four streams arise, with objects 300 to 303. These and the sinks' nodes, 210 to
      // 213, lie within the range the graph's nodes are drawn from below.
      output.objectID = 300 + o;
      output.source = sources[below(sources.size())];
      output.corked = chance(20);
      // One stream in five runs at 25 Hz, below the rate that counts, and so should not capture
      // whatever the graph says.
      output.rate = chance(80) ? 48000 : 25;
      if (chance(60)) {
        output.route.client = state.clients[below(clients)].index;
      } else {
        output.route.ownerModule = 1 + below(3);
        // The streams without a client carry the object ID of some listed client, which exercises
        // the attribution tested above.
        output.clientObjectID = static_cast<ObjectID>(40 + below(clients));
      }
      state.sourceOutputs.push_back(output);
    }
    for (std::uint32_t i = 0; i < below(3); ++i) {
      state.sinkInputs.push_back({60 + i,
                                  {std::nullopt, 1 + below(3), std::nullopt},
                                  state.sinks[below(state.sinks.size())].index,
                                  chance(20)});
    }
    // Where the graph may add something, a difference is allowed, so such states prove nothing
    // here.
    if (graphMayAdd(state, passedOver)) continue;
    ++unneeded;

    // The graph is drawn without regard to the state's routing, within what the world described
    // above allows; the verdict must hold for any such draw.
    pipewire::GraphReach graph;
    for (std::uint32_t object = 200; object < 310; ++object) {
      if (chance(15)) graph.nodes.push_back(object);
    }
    for (const std::uint32_t receiver : receivers) {
      if (chance(50)) graph.receivingClients.push_back(receiver);
    }
    // Both routings come from the same state, so the graph is the only difference between them.
    const CaptureRouting without(state), with(state, graph);
    const std::vector<Capture> before = capturesByClient(state, without);
    const std::vector<Capture> after = capturesByClient(state, with);
    for (std::size_t c = 0; c < state.clients.size(); ++c) {
      // The caller asked for these clients to be ignored, so graphMayAdd makes no promise about
      // them.
      if (passedOver(state.clients[c])) continue;
      ASSERT_EQ(before[c], after[c]) << "state " << n;
    }
    const ServerExits exitsBefore = exitsOf(state, without);
    const ServerExits exitsAfter = exitsOf(state, with);
    // Clients alone would not show capture leaving through a pipe or to another machine, so those
    // answers are compared as well.
    ASSERT_EQ(exitsBefore.pipes, exitsAfter.pipes) << "state " << n;
    ASSERT_EQ(exitsBefore.leavesMachine, exitsAfter.leavesMachine) << "state " << n;
  }
  // Enough states that need no graph, for the check to mean something.
  EXPECT_GT(unneeded, 1000);
}

}  // namespace
}  // namespace micwho::platform::pulse
