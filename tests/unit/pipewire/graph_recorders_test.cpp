/*
 * Checks how the processes that record a microphone are worked out from a PipeWire graph.
 * recordingClients picks the clients whose nodes take the microphone's audio, recordersOf finds
 * the process behind each, and applicationOf names its application. Graph builds the state by
 * chained calls, while ScriptedKernelFacts answers for the kernel and notes whose fd tables were
 * read, so a row fixes both the answer and the looking it takes. The last test asks the running
 * kernel which descriptors an epoll instance watches.
 */
#include "platform/pipewire/graph_recorders.h"

#include <gtest/gtest.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>

#include "platform/linux/epoll_watched.h"
#include "tests/fake/scripted_kernel_facts.h"

namespace micwho::platform::pipewire {

// GoogleTest finds PrintTo through the namespace of its argument's type, so it stands before the
// unnamed namespace, which that lookup would not reach.
void PrintTo(const GraphRecorder& recorder, std::ostream* out) {
  *out << recorder.pid;
  if (recorder.describedBy) *out << " described by client " << *recorder.describedBy;
}

namespace {

using micwho::testing::kSearchedEveryProcess;
using micwho::testing::Looked;
using micwho::testing::onlyTablesOf;
using micwho::testing::ScriptedKernelFacts;
using Ids = std::vector<std::uint32_t>;

constexpr std::uint32_t kMic = 1;
constexpr std::int32_t kDaemon = 700;
constexpr std::uint32_t kRecorder = 50;
constexpr std::int32_t kRecorderPID = 4242;

// A microphone of no client (made by the daemon's configuration), and nodes
// with one input and one output port each: 10 * node + 1 and + 2.
class Graph {
 public:
  Graph() { node(kMic, "Audio/Source/Virtual", std::nullopt, true); }

  Graph& node(std::uint32_t id, const char* mediaClass, std::optional<std::uint32_t> client,
              std::optional<bool> running) {
    GraphNode node;
    node.id = id;
    node.client = client;
    node.mediaClass = mediaClass;
    node.running = running;
    state.nodes.push_back(node);
    state.ports.push_back({10 * id + 1, id, false, false});
    state.ports.push_back({10 * id + 2, id, true, false});
    return *this;
  }

  // The rate that the node added last runs at.
  Graph& atRate(std::uint32_t rate) {
    // Without a node() call before it, this would set the rate of the microphone that the
    // constructor added.
    state.nodes.back().rate = rate;
    return *this;
  }

  Graph& link(std::uint32_t from, std::uint32_t to) {
    // Joins the output port of one node to the input port of the other: link(kMic, 2) joins port
    // 10 * 1 + 2 = 12 to port 10 * 2 + 1 = 21.
    state.links.push_back({10 * from + 2, 10 * to + 1});
    return *this;
  }

  Graph& client(std::uint32_t id, std::int32_t pid, std::string name = "pw-record") {
    state.clients.push_back({id, std::to_string(pid), std::move(name), std::nullopt});
    return *this;
  }

  // pw-record recording the microphone.
  static Graph recording(std::int32_t pid = kRecorderPID) {
    return Graph()
        .node(2, "Stream/Input/Audio", kRecorder, true)
        .link(kMic, 2)
        .client(kRecorder, pid);
  }

  GraphState state;
};

TEST(GraphRecorders, AClientRecordsWhenItsNodeRunsOnTheMicrophonesAudio) {
  // A node of unknown state counts as running. The media class does not decide, as the empty one
  // and the sink show, but a node without a client gives nobody to name. Clients come back in
  // ascending order: nodes of 53 and then 51 give {51, 53}.
  const struct {
    const char* what;
    Graph graph;
    Ids clients;
  } cases[] = {
      {"a recording stream that runs", Graph::recording(), {kRecorder}},
      {"a paused one", Graph().node(2, "Stream/Input/Audio", kRecorder, false).link(kMic, 2), {}},
      {"one whose state the graph does not tell",
       Graph().node(2, "Stream/Input/Audio", kRecorder, std::nullopt).link(kMic, 2),
       {kRecorder}},
      {"a level meter, at 25 values a second",
       Graph().node(2, "Stream/Input/Audio", kRecorder, true).atRate(25).link(kMic, 2),
       {}},
      {"the least rate that carries speech",
       Graph().node(2, "Stream/Input/Audio", kRecorder, true).atRate(500).link(kMic, 2),
       {kRecorder}},
      {"one linked to nothing", Graph().node(2, "Stream/Input/Audio", kRecorder, true), {}},
      {"a JACK client", Graph().node(2, "", 51, std::nullopt).link(kMic, 2), {51}},
      {"a loopback whose capture side calls itself a sink",
       Graph().node(2, "Audio/Sink", 70, true).link(kMic, 2),
       {70}},
      {"a sink of no client, made by the daemon's configuration",
       Graph().node(2, "Audio/Sink", std::nullopt, true).link(kMic, 2),
       {}},
      {"a player's stream", Graph().node(2, "Stream/Output/Audio", 52, true).link(2, kMic), {}},
      {"two recorders",
       Graph()
           .node(2, "Stream/Input/Audio", 53, true)
           .node(3, "Stream/Input/Audio", 51, true)
           .link(kMic, 2)
           .link(kMic, 3),
       {51, 53}},
  };
  for (const auto& c : cases) EXPECT_EQ(recordingClients(c.graph.state), c.clients) << c.what;
}

ProcessIdentity running(std::uint64_t at) {
  ProcessIdentity identity;
  identity.startTime = at;
  return identity;
}

struct Case {
  const char* what;
  Graph graph;
  // Runs on a fresh ScriptedKernelFacts whose server is already kDaemon, and adds the connections,
  // holders and identities of the row.
  std::function<void(ScriptedKernelFacts&)> kernel;
  std::vector<GraphRecorder> found;
  // Whose fd tables recordersOf reads for this answer: those of the given pids, or a search
  // through every process.
  Looked looked;
};

TEST(GraphRecorders, EachRecorderIsTheProcessTheKernelConfirmsForItsConnection) {
  // The pid in a client's record is only a claim. Where makers are known, it has to be a
  // connection's maker; where they are not, the process must hold one of the connections; where
  // the connections themselves are unknown, a running pid stands. The daemon's own pid is reported
  // in none of these.
  const Case cases[] = {
      {"the process that made the connection, and runs",
       Graph::recording(),
       [](auto& k) { k.connection(100, kRecorderPID); },
       {{kRecorderPID, kRecorder}},
       onlyTablesOf({kRecorderPID})},
      {"the daemon's own client, running its filter: the daemon is the kernel's, not its word",
       Graph::recording(kDaemon),
       [](auto&) {},
       {},
       onlyTablesOf({})},
      {"a client whose record is some other process's pid, whatever it calls itself",
       Graph()
           .node(2, "Stream/Input/Audio", kRecorder, true)
           .link(kMic, 2)
           .client(kRecorder, kRecorderPID, "pipewire"),
       [](auto& k) { k.connection(100, kRecorderPID); },
       {{kRecorderPID, kRecorder}},
       onlyTablesOf({kRecorderPID})},
      {"a maker that has gone, its connection held by its child, its pid another's now",
       Graph::recording(),
       [](auto& k) {
         // The maker is set on the connection afterwards rather than passed in, since this row
         // needs one that no longer holds it; 4300 is the holder that the search must find.
         k.connection(100, std::nullopt, {4300}).connector = kRecorderPID;
         k.connections.back().connectorGone = true;
         // The old pid runs again as another process, so being alive must not bring it back once
         // the maker is gone.
         k.identities[kRecorderPID] = running(99);
       },
       {{4300, std::nullopt}},
       kSearchedEveryProcess},
      {"a maker that has gone, its connection's holder found by an earlier search",
       Graph::recording(),
       [](auto& k) {
         k.connection(100, std::nullopt, {4300}).connector = kRecorderPID;
         k.connections.back().connectorGone = true;
         // The daemon is among the known holders too, yet only 4300 is reported, and no table has
         // to be read again.
         k.stillHeld[100] = {4300, kDaemon};
       },
       {{4300, std::nullopt}},
       onlyTablesOf({})},
      {"a maker that has gone, its pid and its handed-on connection a new process's",
       Graph::recording(),
       [](auto& k) {
         // Maker and holder share the pid 4242 but are two processes, so the recorder is reported
         // without the client, whose words came from the first one.
         k.connection(100, std::nullopt, {kRecorderPID}).connector = kRecorderPID;
         k.connections.back().connectorGone = true;
       },
       {{kRecorderPID, std::nullopt}},
       kSearchedEveryProcess},
      {"a maker that has gone, its connection held by nobody",
       Graph::recording(),
       [](auto& k) {
         k.connection(100, std::nullopt).connector = kRecorderPID;
         k.connections.back().connectorGone = true;
         k.identities[kRecorderPID] = running(99);
       },
       {},
       kSearchedEveryProcess},
      {"a maker that runs and handed its connection to another process as well: the maker",
       Graph::recording(),
       [](auto& k) { k.connection(100, kRecorderPID, {5000}); },
       {{kRecorderPID, kRecorder}},
       onlyTablesOf({kRecorderPID})},
      {"a maker that runs and let go of its connection, which its child holds",
       Graph::recording(),
       [](auto& k) {
         k.connection(100, std::nullopt, {4300}).connector = kRecorderPID;
         // Socket 555 is no connection of this row: the maker's table can be read and lacks 100,
         // which sends the search on to the other processes.
         k.held[kRecorderPID] = {555};
       },
       {{4300, std::nullopt}},
       kSearchedEveryProcess},
      {"a maker that runs and whose fd table micwho may not read",
       Graph::recording(),
       [](auto& k) {
         // A hidden table can neither confirm nor rule out that the maker holds the connection, so
         // every process is searched; when nobody else turns up, the running maker stands.
         k.otherUsers.insert(kRecorderPID);
         k.connection(100, kRecorderPID);
       },
       {{kRecorderPID, kRecorder}},
       kSearchedEveryProcess},
      {"a pid that made none of the daemon's connections: its own has gone, the pid is reused",
       Graph::recording(),
       [](auto& k) {
         k.connection(100, 4300);
         k.identities[kRecorderPID] = running(99);
       },
       {},
       onlyTablesOf({})},
      {"a pid that made none of the connections, one over TCP, its table hidden: reused",
       Graph::recording(),
       [](auto& k) {
         k.connection(100, 4300);
         k.connection(101, std::nullopt).overTCP = true;
         k.otherUsers.insert(kRecorderPID);
       },
       {},
       onlyTablesOf({})},
      {"the daemon's connections unknown: a recorded pid that runs stands",
       Graph::recording(),
       [](auto& k) {
         k.knowsConnections = false;
         // This identity is the one difference from the later row whose recorded pid has gone, and
         // it alone makes the pid stand.
         k.identities[kRecorderPID] = running(99);
       },
       {{kRecorderPID, kRecorder}},
       onlyTablesOf({})},
      {"the daemon's connections unknown: its own client, running its loopback on the mic",
       Graph::recording(kDaemon),
       [](auto& k) { k.knowsConnections = false; },
       {},
       onlyTablesOf({})},
      {"the daemon's connections unknown: a recorded pid that has gone",
       Graph::recording(),
       [](auto& k) { k.knowsConnections = false; },
       {},
       onlyTablesOf({})},
      {"makers unknown: the recorded pid holds one of the connections",
       Graph::recording(),
       [](auto& k) { k.connection(100, std::nullopt, {kRecorderPID}); },
       {{kRecorderPID, kRecorder}},
       onlyTablesOf({kRecorderPID})},
      {"makers unknown: the recorded pid runs and holds none of them",
       Graph::recording(),
       [](auto& k) {
         // 4300 holds the connection but is not looked for: without a known maker only the
         // recorded pid's own table is read, and it has just 555.
         k.connection(100, std::nullopt, {4300});
         k.held[kRecorderPID] = {555};
       },
       {},
       onlyTablesOf({kRecorderPID})},
      {"a recorder that holds another's connection beside the one it made and records on",
       Graph::recording()
           .node(3, "Stream/Input/Audio", kRecorder + 1, true)
           .link(kMic, 3)
           .client(kRecorder + 1, 4300),
       [](auto& k) {
         k.connection(100, kRecorderPID, {4300});
         k.connection(101, 4300);
       },
       {{kRecorderPID, kRecorder}, {4300, kRecorder + 1}},
       onlyTablesOf({kRecorderPID, 4300})},
      {"the holder of a gone maker's connection, named by its own client's words",
       Graph::recording()
           .node(3, "Stream/Input/Audio", kRecorder + 1, true)
           .link(kMic, 3)
           .client(kRecorder + 1, 4300),
       [](auto& k) {
         k.connection(100, kRecorderPID, {4300}).connectorGone = true;
         // An identity that is still listed but has exited counts as gone. 4300 is then reached
         // twice, as the holder of 100 and as the maker of 101, and must appear once, with client
         // 51.
         k.identities[kRecorderPID].exited = true;
         k.connection(101, 4300);
       },
       {{4300, kRecorder + 1}},
       kSearchedEveryProcess},
      {"nothing records",
       Graph(),
       [](auto& k) { k.connection(100, kRecorderPID); },
       {},
       onlyTablesOf({})},
  };
  for (const Case& c : cases) {
    ScriptedKernelFacts kernel;
    kernel.server = kDaemon;
    c.kernel(kernel);
    EXPECT_EQ(recordersOf(c.graph.state, kernel), c.found) << c.what;
    EXPECT_EQ(kernel.looked(), c.looked) << c.what;
  }
}

TEST(GraphRecorders, ARecordersApplicationIsItsSandboxsElseItsClientsWhereItsWordsAreItsOwn) {
  Graph graph = Graph::recording();
  graph.state.clients.back().applicationName = "Recorder";
  graph.state.clients.back().applicationID = "org.example.Said";
  struct Row {
    const char* what;
    GraphRecorder recorder;
    std::optional<std::string> sandbox;
    std::optional<std::string> name;
    std::optional<std::string> id;
  };
  // The sandbox's id belongs to the process, so it holds with or without describedBy; the client's
  // name and id are used only when describedBy ties that client to the process.
  const Row rows[] = {
      {"its client's words",
       {kRecorderPID, kRecorder},
       std::nullopt,
       "Recorder",
       "org.example.Said"},
      {"the sandbox's checked id over the client's",
       {kRecorderPID, kRecorder},
       "org.example.Checked",
       "Recorder",
       "org.example.Checked"},
      {"a holder that is not the client's maker",
       {kRecorderPID, std::nullopt},
       std::nullopt,
       std::nullopt,
       std::nullopt},
      {"a sandboxed holder",
       {kRecorderPID, std::nullopt},
       "org.example.Checked",
       std::nullopt,
       "org.example.Checked"},
  };
  for (const Row& row : rows) {
    ScriptedKernelFacts kernel;
    kernel.identities[kRecorderPID].executable = "/usr/bin/pw-cat";
    if (row.sandbox) kernel.sandboxes[kRecorderPID] = *row.sandbox;
    const RunningApplication application = applicationOf(row.recorder, graph.state, kernel);
    EXPECT_EQ(application.localizedName, row.name) << row.what;
    EXPECT_EQ(application.bundleIdentifier, row.id) << row.what;
    EXPECT_EQ(application.executablePath, "/usr/bin/pw-cat") << row.what;
  }
  ScriptedKernelFacts unknown;
  // This identity has no executable, and the path must then be absent rather than an empty string.
  unknown.identities[kRecorderPID] = running(99);
  EXPECT_FALSE(applicationOf({kRecorderPID, kRecorder}, graph.state, unknown).executablePath)
      << "an executable micwho may not read";
}

TEST(EpollWatched, TheKernelListsEachDescriptorThatAnEpollInstanceWatches) {
  const int epoll = ::epoll_create1(EPOLL_CLOEXEC);
  ASSERT_GE(epoll, 0);
  int pipe[2];
  ASSERT_EQ(::pipe(pipe), 0);
  for (const int fd : pipe) {
    epoll_event event{};
    event.events = EPOLLIN;
    ASSERT_EQ(::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event), 0);
  }
  std::vector<int> watched = descriptorsWatchedBy(epoll);
  // Sorted so that the kernel's listing order does not matter; pipe() takes the lowest free
  // descriptors, the read end first, so the expected list is ascending.
  std::sort(watched.begin(), watched.end());
  EXPECT_EQ(watched, (std::vector<int>{pipe[0], pipe[1]}));
  // A pipe end is no epoll instance and gives an empty list.
  EXPECT_EQ(descriptorsWatchedBy(pipe[0]), std::vector<int>{});
  ::close(pipe[0]);
  ::close(pipe[1]);
  ::close(epoll);
}

}  // namespace
}  // namespace micwho::platform::pipewire
