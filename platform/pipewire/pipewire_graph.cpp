#include "platform/pipewire/pipewire_graph.h"

#include <pipewire/impl-module.h>
#include <pipewire/pipewire.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

namespace micwho::platform::pipewire {
namespace {

// A daemon that accepts the connection but never answers must not hang us.
constexpr double kReplyTimeoutSeconds = 5;

std::optional<std::string> property(const spa_dict* props, const char* key) {
  const char* value = props != nullptr ? spa_dict_lookup(props, key) : nullptr;
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<std::uint32_t> numberProperty(const spa_dict* props, const char* key) {
  const std::optional<std::string> text = property(props, key);
  if (!text) return std::nullopt;
  std::uint32_t number = 0;
  const char* end = text->data() + text->size();
  const auto result = std::from_chars(text->data(), end, number);
  if (result.ec != std::errc() || result.ptr != end) return std::nullopt;
  return number;
}

// The library is set up once per process and never torn down: its plugins
// stay loaded for the connections that follow. It never writes to standard
// error, whose lines are micwho's diagnostics alone.
void initializeOnce() {
  static const bool initialized = [] {
    pw_init(nullptr, nullptr);
    pw_log_set_level(SPA_LOG_LEVEL_NONE);
    return true;
  }();
  (void)initialized;
}

}  // namespace

// One object whose own events micwho listens to: a node, a link or a client.
struct PipeWireGraph::Bound {
  enum class Kind { node, link, client };

  PipeWireGraph* graph = nullptr;
  Kind kind = Kind::node;
  pw_proxy* proxy = nullptr;
  spa_hook listener{};
  GraphNode node;
  GraphLink link;
  GraphClient client;

  static void onNodeInfo(void* data, const pw_node_info* info) {
    auto& self = *static_cast<Bound*>(data);
    if ((info->change_mask & PW_NODE_CHANGE_MASK_PROPS) == 0) return;
    self.node.client = numberProperty(info->props, PW_KEY_CLIENT_ID);
    self.node.mediaClass = property(info->props, PW_KEY_MEDIA_CLASS).value_or("");
    self.node.linkGroup = property(info->props, PW_KEY_NODE_LINK_GROUP);
    self.graph->changed_ = true;
  }

  static void onLinkInfo(void* data, const pw_link_info* info) {
    auto& self = *static_cast<Bound*>(data);
    const GraphLink before = self.link;
    self.link.outputPort = info->output_port_id;
    self.link.inputPort = info->input_port_id;
    self.link.active = info->state == PW_LINK_STATE_ACTIVE;
    if (before.active != self.link.active || before.outputPort != self.link.outputPort ||
        before.inputPort != self.link.inputPort) {
      self.graph->changed_ = true;
    }
  }

  static void onClientInfo(void* data, const pw_client_info* info) {
    auto& self = *static_cast<Bound*>(data);
    if ((info->change_mask & PW_CLIENT_CHANGE_MASK_PROPS) == 0) return;
    self.client.processID = property(info->props, PW_KEY_APP_PROCESS_ID);
    self.client.sessionManager = property(info->props, "wireplumber.daemon") == "true";
    self.graph->changed_ = true;
  }
};

namespace {

const pw_node_events kNodeEvents = {
    .version = PW_VERSION_NODE_EVENTS,
    .info = &PipeWireGraph::Bound::onNodeInfo,
    .param = nullptr,
};

const pw_link_events kLinkEvents = {
    .version = PW_VERSION_LINK_EVENTS,
    .info = &PipeWireGraph::Bound::onLinkInfo,
};

const pw_client_events kClientEvents = {
    .version = PW_VERSION_CLIENT_EVENTS,
    .info = &PipeWireGraph::Bound::onClientInfo,
    .permissions = nullptr,
};

}  // namespace

PipeWireGraph::PipeWireGraph(EndSignals& end) : end_(end) {}

PipeWireGraph::~PipeWireGraph() { disconnect(); }

void PipeWireGraph::onGlobal(void* data, std::uint32_t id, std::uint32_t, const char* type,
                             std::uint32_t, const spa_dict* props) {
  auto& self = *static_cast<PipeWireGraph*>(data);
  const std::string_view kind(type);
  if (kind == PW_TYPE_INTERFACE_Port) {
    GraphPort port;
    port.id = id;
    port.node = numberProperty(props, PW_KEY_NODE_ID).value_or(SPA_ID_INVALID);
    port.output = property(props, PW_KEY_PORT_DIRECTION) == "out";
    port.monitor = property(props, PW_KEY_PORT_MONITOR) == "true";
    self.ports_[id] = port;
    self.changed_ = true;
    return;
  }
  auto bound = std::make_unique<Bound>();
  bound->graph = &self;
  const void* events = nullptr;
  if (kind == PW_TYPE_INTERFACE_Node) {
    bound->kind = Bound::Kind::node;
    bound->node.id = id;
    bound->proxy = static_cast<pw_proxy*>(
        pw_registry_bind(self.registry_, id, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, 0));
    events = &kNodeEvents;
  } else if (kind == PW_TYPE_INTERFACE_Link) {
    bound->kind = Bound::Kind::link;
    bound->proxy = static_cast<pw_proxy*>(
        pw_registry_bind(self.registry_, id, PW_TYPE_INTERFACE_Link, PW_VERSION_LINK, 0));
    events = &kLinkEvents;
  } else if (kind == PW_TYPE_INTERFACE_Client) {
    bound->kind = Bound::Kind::client;
    bound->client.id = id;
    bound->proxy = static_cast<pw_proxy*>(
        pw_registry_bind(self.registry_, id, PW_TYPE_INTERFACE_Client, PW_VERSION_CLIENT, 0));
    events = &kClientEvents;
  } else {
    return;
  }
  if (bound->proxy == nullptr) return;
  pw_proxy_add_object_listener(bound->proxy, &bound->listener, events, bound.get());
  ++self.binds_;
  self.changed_ = true;
  self.bound_[id] = std::move(bound);
}

void PipeWireGraph::onGlobalRemoved(void* data, std::uint32_t id) {
  auto& self = *static_cast<PipeWireGraph*>(data);
  if (self.ports_.erase(id) != 0) self.changed_ = true;
  const auto found = self.bound_.find(id);
  if (found == self.bound_.end()) return;
  spa_hook_remove(&found->second->listener);
  pw_proxy_destroy(found->second->proxy);
  self.bound_.erase(found);
  self.changed_ = true;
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
  initializeOnce();
  loop_ = pw_loop_new(nullptr);
  if (loop_ == nullptr) return false;
  pw_loop_enter(loop_);
  // No configuration file: micwho needs nothing from the daemon but the
  // protocol, and reading the client's configuration would cost a one-shot
  // run more than its whole scan.
  context_ = pw_context_new(
      loop_, pw_properties_new(PW_KEY_CONFIG_NAME, "null", "support.dbus", "false", nullptr), 0);
  if (context_ == nullptr) return false;
  if (pw_context_load_module(context_, "libpipewire-module-protocol-native", nullptr, nullptr) ==
      nullptr) {
    return false;
  }
  core_ = pw_context_connect(context_, nullptr, 0);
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

void PipeWireGraph::disconnect() {
  for (auto& [id, bound] : bound_) {
    spa_hook_remove(&bound->listener);
    pw_proxy_destroy(bound->proxy);
  }
  bound_.clear();
  ports_.clear();
  if (registryListener_) spa_hook_remove(registryListener_.get());
  registryListener_.reset();
  if (registry_ != nullptr) pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry_));
  registry_ = nullptr;
  if (coreListener_) spa_hook_remove(coreListener_.get());
  coreListener_.reset();
  if (core_ != nullptr) pw_core_disconnect(core_);
  core_ = nullptr;
  if (context_ != nullptr) pw_context_destroy(context_);
  context_ = nullptr;
  if (loop_ != nullptr) {
    pw_loop_leave(loop_);
    pw_loop_destroy(loop_);
  }
  loop_ = nullptr;
  failed_ = false;
}

void PipeWireGraph::dispatch() {
  if (loop_ != nullptr) pw_loop_iterate(loop_, 0);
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
  if (core_ == nullptr && !connect()) {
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
  for (const auto& [id, port] : ports_) graph.ports.push_back(port);
  for (const auto& [id, bound] : bound_) {
    switch (bound->kind) {
      case Bound::Kind::node: graph.nodes.push_back(bound->node); break;
      case Bound::Kind::link: graph.links.push_back(bound->link); break;
      case Bound::Kind::client: graph.clients.push_back(bound->client); break;
    }
  }
  return true;
}

int PipeWireGraph::descriptor() const {
  return loop_ != nullptr && core_ != nullptr ? pw_loop_get_fd(loop_) : -1;
}

bool PipeWireGraph::heard() {
  dispatch();
  if (failed_) {
    disconnect();
    return true;
  }
  const bool changed = changed_;
  changed_ = false;
  return changed;
}

}  // namespace micwho::platform::pipewire
