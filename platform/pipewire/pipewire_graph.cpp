#include "platform/pipewire/pipewire_graph.h"

#include <spa/param/audio/raw-utils.h>
#include <spa/param/format-utils.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/linux/epoll_watched.h"
#include "platform/number_text.h"
#include "platform/pipewire/pipewire_library.h"

namespace micwho::platform::pipewire {
namespace {

// A daemon that accepts the connection but never answers must not hang us.
constexpr double kReplyTimeoutSeconds = 5;

std::optional<std::string> property(const spa_dict* props, const char* key) {
  const char* value = props != nullptr ? spa_dict_lookup(props, key) : nullptr;
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<ObjectID> objectIDProperty(const spa_dict* props, const char* key) {
  const std::optional<std::string> text = property(props, key);
  return text ? numberIn<ObjectID>(*text) : std::nullopt;
}

}  // namespace

// A node whose own events micwho listens to, for what the registry does not
// announce: the link group that ties a filter's two sides together.
struct PipeWireGraph::Bound {
  PipeWireGraph* graph = nullptr;
  ObjectID id = 0;
  pw_proxy* proxy = nullptr;
  spa_hook listener{};

  static void onNodeInfo(void* data, const pw_node_info* info) {
    auto& self = *static_cast<Bound*>(data);
    const auto node = self.graph->nodes_.find(self.id);
    if (node == self.graph->nodes_.end()) return;
    if ((info->change_mask & PW_NODE_CHANGE_MASK_STATE) != 0) {
      const bool running = info->state == PW_NODE_STATE_RUNNING;
      if (node->second.running != running && self.graph->heedsStates_) {
        self.graph->changed_ = true;
      }
      node->second.running = running;
    }
    if ((info->change_mask & PW_NODE_CHANGE_MASK_PROPS) == 0) return;
    std::optional<std::string> group = property(info->props, PW_KEY_NODE_LINK_GROUP);
    if (group == node->second.linkGroup) return;
    node->second.linkGroup = std::move(group);
    self.graph->changed_ = true;
  }

  static void onNodeParam(void* data, int, std::uint32_t id, std::uint32_t, std::uint32_t,
                          const spa_pod* param) {
    auto& self = *static_cast<Bound*>(data);
    const auto node = self.graph->nodes_.find(self.id);
    if (node == self.graph->nodes_.end() || id != SPA_PARAM_Format || param == nullptr) return;
    std::uint32_t mediaType = 0;
    std::uint32_t mediaSubtype = 0;
    spa_audio_info_raw raw{};
    if (spa_format_parse(param, &mediaType, &mediaSubtype) < 0 ||
        mediaType != SPA_MEDIA_TYPE_audio || mediaSubtype != SPA_MEDIA_SUBTYPE_raw ||
        spa_format_audio_raw_parse(param, &raw) < 0) {
      return;
    }
    if (node->second.rate != raw.rate) self.graph->changed_ = true;
    node->second.rate = raw.rate;
  }
};

namespace {

const pw_node_events kNodeEvents = {
    .version = PW_VERSION_NODE_EVENTS,
    .info = &PipeWireGraph::Bound::onNodeInfo,
    .param = &PipeWireGraph::Bound::onNodeParam,
};

// The sides of filters and loopbacks: streams, sinks that take audio in for
// one, and sources that put out what one records (a remap source). Other
// nodes (JACK clients, ports' owners of other kinds) are in no group that
// matters.
bool mayBeInLinkGroup(std::string_view mediaClass) {
  return mediaClass.starts_with("Stream/") || mediaClass.starts_with("Audio/Sink") ||
         mediaClass.starts_with("Audio/Source");
}

}  // namespace

PipeWireGraph::PipeWireGraph(EndSignals& end) : end_(end) {}

PipeWireGraph::~PipeWireGraph() { disconnect(); }

// What the registry announces of each object is enough for all but nodes'
// link groups; only the nodes that may have one are bound to learn it.
void PipeWireGraph::onGlobal(void* data, ObjectID id, std::uint32_t, const char* type,
                             std::uint32_t, const spa_dict* props) {
  auto& self = *static_cast<PipeWireGraph*>(data);
  const std::string_view kind(type);
  if (kind == PW_TYPE_INTERFACE_Port) {
    GraphPort& port = self.ports_[id];
    port.id = id;
    port.node = objectIDProperty(props, PW_KEY_NODE_ID).value_or(SPA_ID_INVALID);
    port.output = property(props, PW_KEY_PORT_DIRECTION) == "out";
    port.monitor = property(props, PW_KEY_PORT_MONITOR) == "true";
  } else if (kind == PW_TYPE_INTERFACE_Link) {
    GraphLink& link = self.links_[id];
    link.outputPort = objectIDProperty(props, PW_KEY_LINK_OUTPUT_PORT).value_or(SPA_ID_INVALID);
    link.inputPort = objectIDProperty(props, PW_KEY_LINK_INPUT_PORT).value_or(SPA_ID_INVALID);
  } else if (kind == PW_TYPE_INTERFACE_Client) {
    // A client alone, without a node, changes no graph: every pulse client
    // that connects is one.
    self.clients_[id] = {id, property(props, PW_KEY_SEC_PID), property(props, PW_KEY_APP_NAME),
                         property(props, PW_KEY_APP_ID)};
    return;
  } else if (kind == PW_TYPE_INTERFACE_Node) {
    GraphNode& node = self.nodes_[id];
    node.id = id;
    node.client = objectIDProperty(props, PW_KEY_CLIENT_ID);
    node.mediaClass = property(props, PW_KEY_MEDIA_CLASS).value_or("");
    if (mayBeInLinkGroup(node.mediaClass)) self.bind(id);
  } else {
    return;
  }
  self.changed_ = true;
}

void PipeWireGraph::bind(ObjectID id) {
  auto bound = std::make_unique<Bound>();
  bound->graph = this;
  bound->id = id;
  bound->proxy = static_cast<pw_proxy*>(
      pw_registry_bind(registry_, id, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, 0));
  if (bound->proxy == nullptr) return;
  pw_->addObjectListener(bound->proxy, &bound->listener, &kNodeEvents, bound.get());
  // The rate a node runs at tells a recorder from a level meter where the
  // graph alone tells who records.
  if (heedsStates_) {
    std::uint32_t format = SPA_PARAM_Format;
    pw_node_subscribe_params(reinterpret_cast<pw_node*>(bound->proxy), &format, 1);
  }
  ++binds_;
  bound_[id] = std::move(bound);
}

void PipeWireGraph::onGlobalRemoved(void* data, ObjectID id) {
  auto& self = *static_cast<PipeWireGraph*>(data);
  self.clients_.erase(id);
  const bool known = self.ports_.erase(id) + self.links_.erase(id) + self.nodes_.erase(id) != 0;
  if (known) self.changed_ = true;
  const auto found = self.bound_.find(id);
  if (found == self.bound_.end()) return;
  spa_hook_remove(&found->second->listener);
  self.pw_->destroyProxy(found->second->proxy);
  self.bound_.erase(found);
}

void PipeWireGraph::onDone(void* data, std::uint32_t id, int seq) {
  auto& self = *static_cast<PipeWireGraph*>(data);
  if (id == PW_ID_CORE && seq == self.awaitedSync_) self.synced_ = true;
}

// Only the connection's own failure counts; an object that went away before
// its binding arrived is already told of by the registry.
void PipeWireGraph::onError(void* data, std::uint32_t id, int, int res, const char*) {
  auto& self = *static_cast<PipeWireGraph*>(data);
  if (id == PW_ID_CORE && res == -EPIPE) self.failed_ = true;
}

bool PipeWireGraph::connect() {
  pw_ = pipeWireLibrary();
  if (pw_ == nullptr) return false;
  loop_ = pw_->newLoop(nullptr);
  if (loop_ == nullptr) return false;
  // No configuration file: micwho needs nothing from the daemon but the
  // protocol, and reading the client's configuration would cost a one-shot
  // run more than its whole scan.
  context_ = pw_->newContext(
      loop_, pw_->newProperties(PW_KEY_CONFIG_NAME, "null", "support.dbus", "false", nullptr), 0);
  if (context_ == nullptr) return false;
  if (pw_->loadModule(context_, "libpipewire-module-protocol-native", nullptr, nullptr) ==
      nullptr) {
    return false;
  }
  core_ = pw_->connect(context_, nullptr, 0);
  if (core_ == nullptr) return false;
  static const pw_core_events events = {
      .version = PW_VERSION_CORE_EVENTS,
      .info = nullptr,
      .done = &PipeWireGraph::onDone,
      .ping = nullptr,
      .error = &PipeWireGraph::onError,
      .remove_id = nullptr,
      .bound_id = nullptr,
      .add_mem = nullptr,
      .remove_mem = nullptr,
  };
  coreListener_ = std::make_unique<spa_hook>();
  std::memset(coreListener_.get(), 0, sizeof(spa_hook));
  pw_core_add_listener(core_, coreListener_.get(), &events, this);
  return listen();
}

bool PipeWireGraph::listen() {
  registry_ = pw_core_get_registry(core_, PW_VERSION_REGISTRY, 0);
  if (registry_ == nullptr) return false;
  static const pw_registry_events registryEvents = {
      .version = PW_VERSION_REGISTRY_EVENTS,
      .global = &PipeWireGraph::onGlobal,
      .global_remove = &PipeWireGraph::onGlobalRemoved,
  };
  registryListener_ = std::make_unique<spa_hook>();
  std::memset(registryListener_.get(), 0, sizeof(spa_hook));
  pw_registry_add_listener(registry_, registryListener_.get(), &registryEvents, this);
  return true;
}

// Without its registry the daemon tells this connection of no object at all.
void PipeWireGraph::forget() {
  for (auto& [id, bound] : bound_) {
    spa_hook_remove(&bound->listener);
    pw_->destroyProxy(bound->proxy);
  }
  bound_.clear();
  ports_.clear();
  links_.clear();
  clients_.clear();
  nodes_.clear();
  if (registryListener_) spa_hook_remove(registryListener_.get());
  registryListener_.reset();
  if (registry_ != nullptr) pw_->destroyProxy(reinterpret_cast<pw_proxy*>(registry_));
  registry_ = nullptr;
  changed_ = false;
}

void PipeWireGraph::disconnect() {
  if (pw_ != nullptr) forget();
  if (coreListener_) spa_hook_remove(coreListener_.get());
  coreListener_.reset();
  if (core_ != nullptr) pw_->disconnect(core_);
  core_ = nullptr;
  own_.reset();
  if (context_ != nullptr) pw_->destroyContext(context_);
  context_ = nullptr;
  if (loop_ != nullptr) pw_->destroyLoop(loop_);
  loop_ = nullptr;
  failed_ = false;
}

void PipeWireGraph::dispatch() {
  if (loop_ == nullptr) return;
  pw_loop_enter(loop_);
  pw_loop_iterate(loop_, 0);
  pw_loop_leave(loop_);
}

// One sync: every event the daemon sent before its answer has been handled
// once it comes.
bool PipeWireGraph::roundTrip() {
  synced_ = false;
  awaitedSync_ = pw_core_sync(core_, PW_ID_CORE, 0);
  const double deadline = steadySeconds() + kReplyTimeoutSeconds;
  while (!synced_ && !failed_) {
    const double left = deadline - steadySeconds();
    if (left <= 0) return false;
    std::vector<pollfd> fds{{pw_loop_get_fd(loop_), POLLIN, 0}};
    const Wake wake = pollUntil(fds, left, end_);
    if (wake == Wake::parentMayHaveGone || wake == Wake::readerGone) throw WaitCutShort(wake);
    if (wake == Wake::timedOut) return false;
    dispatch();
  }
  return synced_;
}

bool PipeWireGraph::read(GraphState& graph) {
  graph = GraphState{};
  if ((core_ == nullptr && !connect()) || (registry_ == nullptr && !listen())) {
    disconnect();
    return false;
  }
  // A binding made while waiting answers in a later round.
  std::uint64_t before = 0;
  do {
    before = binds_;
    if (!roundTrip()) {
      disconnect();
      return false;
    }
  } while (binds_ != before);
  changed_ = false;
  if (!own_) own_ = connectionAmong(descriptorsWatchedBy(pw_loop_get_fd(loop_)));
  for (const auto& [id, node] : nodes_) graph.nodes.push_back(node);
  for (const auto& [id, port] : ports_) graph.ports.push_back(port);
  for (const auto& [id, link] : links_) graph.links.push_back(link);
  for (const auto& [id, client] : clients_) graph.clients.push_back(client);
  return true;
}

int PipeWireGraph::descriptor() const {
  return loop_ != nullptr && core_ != nullptr ? pw_loop_get_fd(loop_) : -1;
}

bool PipeWireGraph::heard() {
  dispatch();
  const bool heard = changed_ || failed_;
  if (failed_) disconnect();
  changed_ = false;
  return heard;
}

}  // namespace micwho::platform::pipewire
