#include "platform/pipewire/graph_recorders.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "platform/linux/process_application.h"
#include "platform/linux/socket_holders.h"
#include "platform/number_text.h"
#include "platform/pipewire/graph_rules.h"

namespace micwho::platform::pipewire {
namespace {

// As for the pulse server's recording streams: a level meter asks for a few
// dozen values a second, and speech needs its formants, the first of which
// lies above 250 Hz.
constexpr std::uint32_t kLeastSpeechRate = 500;

std::optional<std::int32_t> pidIn(const std::optional<std::string>& text) {
  const std::optional<std::int32_t> pid = text ? numberIn<std::int32_t>(*text) : std::nullopt;
  if (!pid || *pid <= 0) return std::nullopt;
  return pid;
}

class Recorders {
 public:
  Recorders(const GraphState& graph, KernelFacts& kernel) : graph_(graph), kernel_(kernel) {}

  std::vector<GraphRecorder> run() {
    const std::vector<ObjectID> recording = recordingClients(graph_);
    if (recording.empty()) return {};
    daemon_ = kernel_.serverPID();
    connections_ = kernel_.serverConnections();
    for (const ObjectID id : recording) {
      const auto client = std::find_if(graph_.clients.begin(), graph_.clients.end(),
                                       [&](const GraphClient& c) { return c.id == id; });
      if (client == graph_.clients.end()) continue;
      const std::optional<std::int32_t> pid = pidIn(client->securePID);
      // The daemon's own clients run its filters inside it.
      if (!pid || *pid == daemon_) continue;
      if (!addThroughConnections(id, *pid)) addByRecord(id, *pid);
    }
    std::vector<GraphRecorder> recorders;
    for (const auto& [pid, describedBy] : found_) recorders.push_back({pid, describedBy});
    return recorders;
  }

 private:
  // False where the daemon's connections name none that pid made.
  bool addThroughConnections(ObjectID client, std::int32_t pid) {
    if (connections_ == nullptr) return false;
    bool known = false;
    for (const ServerConnection& connection : *connections_) {
      if (connection.connector != pid) continue;
      known = true;
      // The client's words describe its maker while it runs; whoever else
      // holds the connection they do not.
      const bool makerRuns = !connection.connectorGone;
      for (const std::int32_t holder : holdersOf(connection)) {
        const bool maker = makerRuns && holder == pid;
        add(holder, maker ? std::optional(client) : std::nullopt);
      }
    }
    // Where the kernel says who made every connection, a pid that made
    // none is no live client's: its process has gone, and the pid may be
    // another's now. Where it does not (micwho may not copy the daemon's
    // sockets), the record is looked at on its own.
    const bool makersKnown =
        std::all_of(connections_->begin(), connections_->end(),
                    [](const ServerConnection& c) { return c.connector.has_value() || c.overTCP; });
    return known || makersKnown;
  }

  // The daemon's record alone: the process by that pid, while it runs and,
  // as far as its fd table tells, holds a connection to the daemon.
  void addByRecord(ObjectID client, std::int32_t pid) {
    const ProcessIdentity* identity = kernel_.identityOf(pid);
    if (identity == nullptr || identity->exited) return;
    if (connections_ != nullptr &&
        kernel_.holdsAnyOf(pid, clientEndsOf(*connections_)) == Holding::holdsNot) {
      return;
    }
    add(pid, client);
  }

  // Who holds a connection (holdersOf, socket_holders.h), the daemon passed
  // over. The search is one pass over every fd table micwho may read, for
  // the client ends of all the daemon's connections at once, made only where
  // a connection's maker is not confirmed to hold it.
  std::vector<std::int32_t> holdersOf(const ServerConnection& connection) {
    const auto isDaemon = [this](std::int32_t pid) { return pid == daemon_; };
    const auto search = [&](std::uint32_t clientEnd) {
      if (!holders_) {
        holders_ = socketHolders(kernel_, clientEndsOf(*connections_), isDaemon).byInode;
      }
      return (*holders_)[clientEnd];
    };
    return platform::holdersOf(kernel_, connection, isDaemon, search);
  }

  void add(std::int32_t pid, std::optional<ObjectID> describedBy) {
    const ProcessIdentity* identity = kernel_.identityOf(pid);
    if (identity == nullptr || identity->exited) return;
    auto [entry, added] = found_.emplace(pid, describedBy);
    if (!added && !entry->second) entry->second = describedBy;
  }

  const GraphState& graph_;
  KernelFacts& kernel_;
  std::int32_t daemon_ = 0;
  const std::vector<ServerConnection>* connections_ = nullptr;
  std::optional<std::map<std::uint32_t, std::vector<std::int32_t>>> holders_;
  std::map<std::int32_t, std::optional<ObjectID>> found_;
};

}  // namespace

std::vector<ObjectID> recordingClients(const GraphState& graph) {
  const std::vector<ObjectID> reached = reachOf(graph).nodes;
  std::set<ObjectID> clients;
  for (const GraphNode& node : graph.nodes) {
    if (!node.client || node.running == false) continue;
    if (node.rate && *node.rate < kLeastSpeechRate) continue;
    if (std::binary_search(reached.begin(), reached.end(), node.id)) clients.insert(*node.client);
  }
  return {clients.begin(), clients.end()};
}

std::vector<GraphRecorder> recordersOf(const GraphState& graph, KernelFacts& kernel) {
  return Recorders(graph, kernel).run();
}

RunningApplication applicationOf(const GraphRecorder& recorder, const GraphState& graph,
                                 KernelFacts& kernel) {
  const auto client =
      std::find_if(graph.clients.begin(), graph.clients.end(),
                   [&](const GraphClient& c) { return c.id == recorder.describedBy; });
  std::optional<ClientWords> words;
  if (client != graph.clients.end()) words = {client->applicationName, client->applicationID};
  return applicationOfProcess(recorder.pid, words, kernel);
}

}  // namespace micwho::platform::pipewire
