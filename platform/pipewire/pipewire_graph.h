#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>

#include "platform/linux/own_connection.h"
#include "platform/pipewire/graph_state.h"
#include "platform/posix/end_signals.h"

struct pw_context;
struct pw_core;
struct pw_loop;
struct pw_registry;
struct spa_dict;
struct spa_hook;

namespace micwho::platform::pipewire {

struct PipeWireLibrary;

// A connection to PipeWire's daemon that keeps a copy of its graph: the
// registry's nodes, ports, links and clients, as the registry announces
// them, and the link groups that filters' nodes tell of themselves. Made on
// first use and kept; a broken one is dropped and made again at the next
// read. Every wait on it also ends on the end signals.
class PipeWireGraph {
 public:
  explicit PipeWireGraph(EndSignals& end);
  PipeWireGraph(const PipeWireGraph&) = delete;
  PipeWireGraph& operator=(const PipeWireGraph&) = delete;
  ~PipeWireGraph();

  // The graph as the daemon has it now, after one round trip (two when the
  // connection is new). False when no daemon answers, or not in time;
  // throws WaitCutShort when an end signal cuts the wait short.
  bool read(GraphState& graph);

  bool connected() const { return core_ != nullptr; }

  // While connected, a descriptor that becomes readable when the daemon
  // tells something; -1 otherwise.
  int descriptor() const;

  // Whether nodes, ports or links came or went since the last read or the
  // last call, or the connection broke.
  bool heard();

  // From now on a node that starts or stops running counts as a change, and
  // the rate of each node that may take audio in is read: where the graph
  // alone tells who records, a recorder that pauses is a change.
  void heedStates() { heedsStates_ = true; }

  // micwho's end of its connection to the daemon, as the kernel knows it;
  // absent while not connected. Found once for each connection: a watch
  // asks in every scan who holds the daemon's end.
  const std::optional<OwnConnection>& ownConnection() const { return own_; }

  // Stops hearing the graph and forgets it, keeping the connection: the
  // next read asks the daemon for the whole graph again. Until then the
  // daemon tells nothing.
  void forget();

  struct Bound;

 private:
  bool connect();
  bool listen();
  void disconnect();
  void bind(ObjectID node);
  bool roundTrip();
  void dispatch();

  static void onGlobal(void* graph, ObjectID id, std::uint32_t permissions, const char* type,
                       std::uint32_t version, const spa_dict* props);
  static void onGlobalRemoved(void* graph, ObjectID id);
  static void onDone(void* graph, std::uint32_t id, int seq);
  static void onError(void* graph, std::uint32_t id, int seq, int res, const char* message);

  EndSignals& end_;
  const PipeWireLibrary* pw_ = nullptr;
  pw_loop* loop_ = nullptr;
  pw_context* context_ = nullptr;
  pw_core* core_ = nullptr;
  pw_registry* registry_ = nullptr;
  std::unique_ptr<spa_hook> coreListener_;
  std::unique_ptr<spa_hook> registryListener_;
  std::optional<OwnConnection> own_;
  std::map<ObjectID, GraphNode> nodes_;
  std::map<ObjectID, GraphPort> ports_;
  std::map<ObjectID, GraphLink> links_;
  std::map<ObjectID, GraphClient> clients_;
  std::map<ObjectID, std::unique_ptr<Bound>> bound_;  // nodes whose link group matters
  int awaitedSync_ = -1;
  bool synced_ = false;
  bool failed_ = false;
  bool changed_ = false;
  bool heedsStates_ = false;
  std::uint64_t binds_ = 0;
};

}  // namespace micwho::platform::pipewire
