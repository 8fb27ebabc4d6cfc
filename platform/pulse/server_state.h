#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/pipewire/object_id.h"

namespace micwho::platform::pulse {

using pipewire::ObjectID;

// What one scan needs of the sound server, copied out of libpulse's answers
// so that deciding what counts is plain code that tests can feed directly.
//
// Fields the server sets itself are kept apart from properties, which a
// client may set to anything about itself; only the first may ever leave a
// stream out of the report.
struct SourceState {
  std::uint32_t index = 0;
  std::optional<std::uint32_t> monitorOfSink;  // records what that sink plays
  // A module's source (a remap or virtual source, echo cancellation's) puts
  // out what the module's own recording stream takes in.
  std::optional<std::uint32_t> ownerModule = std::nullopt;
  std::optional<std::string> linkGroup = std::nullopt;  // node.link-group (PipeWire)
};

struct SinkState {
  std::uint32_t index = 0;
  std::optional<std::uint32_t> ownerModule;
  std::optional<std::string> linkGroup;  // node.link-group (PipeWire)
  std::optional<ObjectID> objectID;      // object.id: its node in PipeWire's graph
  // device.string: what a pipe sink writes into, as the server opened it.
  std::optional<std::string> device;
  // client.id: the client of PipeWire's own that made its node, as the
  // daemon records it (the client's object.id).
  std::optional<ObjectID> clientObjectID = std::nullopt;
};

// The part of a stream that places it in the server's routing: a module's
// streams (a loopback, a combine sink, a filter) share their owner module, and
// on PipeWire the two ends of a filter share a link group.
struct StreamRoute {
  std::optional<std::uint32_t> client;  // none for the server's own streams
  std::optional<std::uint32_t> ownerModule;
  std::optional<std::string> linkGroup;
  bool operator==(const StreamRoute&) const = default;
};

struct SourceOutputState {
  std::uint32_t index = 0;
  StreamRoute route;
  std::optional<std::uint32_t> source;
  bool corked = false;
  std::uint32_t rate = 0;  // samples per second that the server delivers
  // PipeWire names the client that made a stream, also one it lists without
  // a client (client.id, the client's object.id).
  std::optional<ObjectID> clientObjectID;
  std::optional<ObjectID> objectID;  // object.id: its node in PipeWire's graph
  bool operator==(const SourceOutputState&) const = default;
};

struct SinkInputState {
  std::uint32_t index = 0;
  StreamRoute route;
  std::optional<std::uint32_t> sink;
  bool corked = false;
};

struct ClientState {
  std::uint32_t index = 0;
  std::optional<std::string> applicationName;
  std::optional<std::string> applicationID;
  std::optional<std::string> portalAppID;    // pipewire.access.portal.app_id
  std::optional<std::string> processID;      // application.process.id: the client's claim
  std::optional<std::string> processBinary;  // application.process.binary: likewise
  std::optional<std::string> securePID;      // pipewire.sec.pid
  std::optional<ObjectID> objectID;          // object.id (PipeWire)
  std::optional<std::string> clientAPI;      // client.api (PipeWire)
};

struct ModuleState {
  std::uint32_t index = 0;
  std::string name;           // "module-pipe-sink"
  std::string argument = {};  // "port=4711 record=true", as it was loaded with
};

struct ServerState {
  // PipeWire's pulse server; only there is pipewire.sec.pid the server's own
  // record, which no client can set.
  bool isPipeWire = false;
  std::vector<SourceState> sources;
  std::vector<SinkState> sinks;
  std::vector<SourceOutputState> sourceOutputs;
  std::vector<SinkInputState> sinkInputs;
  std::vector<ClientState> clients;
  std::vector<ModuleState> modules;
  std::uint32_t ownClientIndex = 0;
};

}  // namespace micwho::platform::pulse
