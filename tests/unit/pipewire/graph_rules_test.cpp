/*
 * Builds small PipeWire graphs in memory and checks which nodes and clients reachOf says the
 * microphone's audio gets to. A chained builder fills a GraphState with nodes, ports and links, a
 * table pairs each graph with the ids expected, and one loop compares them with the result. Audio
 * passes between nodes over links and, inside a filter or loopback, between nodes that share a
 * group name, so the table exercises both, along with a cycle and a graph the microphone never
 * enters.
 */
#include "platform/pipewire/graph_rules.h"

#include <gtest/gtest.h>

namespace micwho::platform::pipewire {
namespace {

using Ids = std::vector<std::uint32_t>;

constexpr std::uint32_t kMic = 1;
// A client id, not a node id: when a sink of this client is reached, the sink's id is expected
// among the nodes and 60 among the clients.
constexpr std::uint32_t kPulseServer = 60;

// A graph whose nodes have one port of each kind they need: port id 10 *
// node + 1 takes audio in, + 2 puts it out, + 3 is the monitor.
class Graph {
 public:
  // Every graph already holds the microphone as node 1 with the single port 12, so a case must
  // give its own nodes other ids or their ports would collide.
  Graph() { node(kMic, "Audio/Source/Virtual", kPulseServer); }

  Graph& node(std::uint32_t id, const char* mediaClass, std::optional<std::uint32_t> client,
              std::optional<std::string> group = std::nullopt) {
    state.nodes.push_back({id, client, mediaClass, std::move(group), std::nullopt, std::nullopt});
    const std::string_view kind(mediaClass);
    // An empty class, as the JACK clients have, and Audio/Duplex match none of these prefixes, so
    // such a node gets both ports: 21 and 22 for node 2.
    const bool takesIn = !kind.starts_with("Audio/Source") && !kind.starts_with("Stream/Output");
    const bool putsOut = !kind.starts_with("Stream/Input") && !kind.starts_with("Audio/Sink");
    if (takesIn) state.ports.push_back({10 * id + 1, id, false, false});
    if (putsOut) state.ports.push_back({10 * id + 2, id, true, false});
    if (kind.starts_with("Audio/Sink") || kind.starts_with("Stream/Input")) {
      state.ports.push_back({10 * id + 3, id, true, true});
    }
    return *this;
  }

  // link(1, 2) joins port 12 to port 21. Neither port is looked up, so a sink, which has no +2
  // port, has to be linked through linkMonitor.
  Graph& link(std::uint32_t from, std::uint32_t to) {
    state.links.push_back({10 * from + 2, 10 * to + 1});
    return *this;
  }

  Graph& linkMonitor(std::uint32_t from, std::uint32_t to) {
    state.links.push_back({10 * from + 3, 10 * to + 1});
    return *this;
  }

  GraphState state;
};

TEST(GraphRules, TheMicrophonesAudioIsFollowedToEveryNodeThatReceivesIt) {
  // The nodes expected are those that take the audio in, so a loopback's output side is absent:
  // from 1 to 2, across the group to 3, then to 4 and its monitor to 5 gives {2, 4, 5}. Clients of
  // recording streams stay out of the second list. Both lists are in ascending order, which the
  // comparison depends on.
  const struct {
    const char* what;
    Graph graph;
    Ids nodes;
    Ids clients;
  } cases[] = {
      {"a recording stream, left to the rules for recording streams",
       Graph().node(2, "Stream/Input/Audio", 50).link(kMic, 2),
       {2},
       {}},
      {"a JACK client", Graph().node(2, "", 51).link(kMic, 2), {2}, {51}},
      {"a sink linked by hand, recorded from its monitor",
       Graph()
           .node(3, "Audio/Sink", kPulseServer)
           .node(4, "Stream/Input/Audio", 50)
           .link(kMic, 3)
           .linkMonitor(3, 4),
       {3, 4},
       {kPulseServer}},
      {"a sink that only a player feeds",
       Graph()
           .node(2, "Stream/Output/Audio", 52)
           .node(3, "Audio/Sink", kPulseServer)
           .node(4, "Stream/Input/Audio", 50)
           .link(2, 3)
           .linkMonitor(3, 4),
       {},
       {}},
      {"a loopback into a sink, recorded from its monitor",
       Graph()
           .node(2, "Stream/Input/Audio", 53, "loop")
           .node(3, "Stream/Output/Audio", 53, "loop")
           .node(4, "Audio/Sink", kPulseServer)
           .node(5, "Stream/Input/Audio", 50)
           .link(kMic, 2)
           .link(3, 4)
           .linkMonitor(4, 5),
       {2, 4, 5},
       {kPulseServer}},
      {"a loopback whose capture side calls itself a sink",
       Graph()
           .node(2, "Audio/Sink", 70, "loop")
           .node(3, "Stream/Output/Audio", 70, "loop")
           .node(4, "Audio/Sink", kPulseServer)
           .link(kMic, 2)
           .link(3, 4),
       {2, 4},
       {kPulseServer, 70}},
      {"echo cancellation plays on what its sink receives, not the microphone",
       Graph()
           .node(2, "Stream/Input/Audio", 54, "echo")
           .node(3, "Audio/Source", 54, "echo")
           .node(4, "Audio/Sink", 54, "echo")
           .node(5, "Stream/Output/Audio", 54, "echo")
           .node(6, "Audio/Sink", kPulseServer)
           .node(7, "Stream/Input/Audio", 50)
           .link(kMic, 2)
           .link(5, 6)
           .linkMonitor(6, 7),
       {2},
       {}},
      {"a duplex device is a microphone too",
       Graph().node(8, "Audio/Duplex", 40).node(2, "", 51).link(8, 2),
       {2},
       {51}},
      {"a filter whose first sink the microphone feeds and whose second nothing does",
       Graph()
           .node(2, "Audio/Sink", 56, "mix")
           .node(3, "Audio/Sink", 56, "mix")
           .node(4, "Stream/Output/Audio", 56, "mix")
           .node(5, "", 51)
           .link(kMic, 2)
           .link(4, 5),
       {2, 5},
       {51, 56}},
      {"a JACK client's own output is not the microphone",
       Graph().node(2, "", 51).node(3, "", 55).link(kMic, 2).link(2, 3),
       {2},
       {51}},
      {"two loopbacks in a cycle that the microphone enters",
       Graph()
           .node(2, "Stream/Input/Audio", 53, "a")
           .node(3, "Stream/Output/Audio", 53, "a")
           .node(4, "Stream/Input/Audio", 53, "b")
           .node(5, "Stream/Output/Audio", 53, "b")
           .node(6, "", 51)
           .link(kMic, 2)
           .link(3, 4)
           .link(5, 2)
           .link(5, 6),
       {2, 4, 6},
       {51}},
  };
  for (const auto& c : cases) {
    const GraphReach reach = reachOf(c.graph.state);
    EXPECT_EQ(reach.nodes, c.nodes) << c.what;
    EXPECT_EQ(reach.receivingClients, c.clients) << c.what;
  }
}

}  // namespace
}  // namespace micwho::platform::pipewire
