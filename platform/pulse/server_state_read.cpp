/*
 * Asks the sound server for its state through libpulse's asynchronous queries and copies the
 * answers into a ServerState. send makes the first round of requests with the read itself as
 * userdata; list answers append one item per call, and the end of a list closes its part through
 * finishPart. needsRouting then judges what was collected, and sendRouting adds the playing
 * streams on the same counters. The requests hold a bare pointer to the read, so it must outlive
 * them.
 */
#include "platform/pulse/server_state_read.h"

#include <pulse/introspect.h>
#include <pulse/proplist.h>

#include <algorithm>
#include <initializer_list>
#include <string_view>

#include "platform/number_text.h"
#include "platform/pulse/capture_rules.h"
#include "platform/pulse/server_records.h"

namespace micwho::platform::pulse {
namespace {

// Copies the value, since libpulse's pointer lasts no longer than the property list. A missing key
// gives nullopt, one set to an empty text an empty string.
std::optional<std::string> property(const pa_proplist* properties, const char* key) {
  const char* value = properties ? pa_proplist_gets(properties, key) : nullptr;
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<ObjectID> objectIDProperty(const pa_proplist* properties, const char* key) {
  const std::optional<std::string> text = property(properties, key);
  return text ? numberIn<ObjectID>(*text) : std::nullopt;
}

// libpulse marks "none" with PA_INVALID_INDEX; kept as a number, it would make two streams without
// a module seem to share one. Index 0 is an ordinary index.
std::optional<std::uint32_t> knownIndex(std::uint32_t index) {
  if (index == PA_INVALID_INDEX) return std::nullopt;
  return index;
}

StreamRoute routeOf(std::uint32_t client, std::uint32_t ownerModule,
                    const pa_proplist* properties) {
  return {knownIndex(client), knownIndex(ownerModule), property(properties, "node.link-group")};
}

ServerStateRead& readOf(void* userdata) { return *static_cast<ServerStateRead*>(userdata); }

}  // namespace

void ServerStateAnswers::onServerInfo(pa_context*, const pa_server_info* info, void* userdata) {
  ServerStateRead& read = readOf(userdata);
  // This query answers once, without an eol: a null info is its failure, and the function ends its
  // part itself either way.
  if (info == nullptr) return read.finishPart(-1);
  // PipeWire's server name also contains the word PulseAudio, so PipeWire is looked for anywhere
  // in the text.
  read.state().isPipeWire =
      info->server_name != nullptr &&
      std::string_view(info->server_name).find("PipeWire") != std::string_view::npos;
  read.finishPart(1);
}

void ServerStateAnswers::onSource(pa_context*, const pa_source_info* info, int eol,
                                  void* userdata) {
  ServerStateRead& read = readOf(userdata);
  // At the end of a list there is no item, so eol is checked before info is used, here and in the
  // other list answers.
  if (eol != 0) return read.finishPart(eol);
  read.state().sources.push_back({info->index, knownIndex(info->monitor_of_sink),
                                  knownIndex(info->owner_module),
                                  property(info->proplist, "node.link-group")});
}

void ServerStateAnswers::onSink(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
  ServerStateRead& read = readOf(userdata);
  if (eol != 0) return read.finishPart(eol);
  // The values follow SinkState's order of fields. The link group and the device share a type, as
  // do the two object ids, so a swap would still compile.
  read.state().sinks.push_back({info->index, knownIndex(info->owner_module),
                                property(info->proplist, "node.link-group"),
                                objectIDProperty(info->proplist, "object.id"),
                                property(info->proplist, PA_PROP_DEVICE_STRING),
                                objectIDProperty(info->proplist, "client.id")});
}

void ServerStateAnswers::onSourceOutput(pa_context*, const pa_source_output_info* info, int eol,
                                        void* userdata) {
  ServerStateRead& read = readOf(userdata);
  if (eol != 0) return read.finishPart(eol);
  read.state().sourceOutputs.push_back(sourceOutputStateOf(*info));
}

void ServerStateAnswers::onSinkInput(pa_context*, const pa_sink_input_info* info, int eol,
                                     void* userdata) {
  ServerStateRead& read = readOf(userdata);
  if (eol != 0) return read.finishPart(eol);
  read.state().sinkInputs.push_back({info->index,
                                     routeOf(info->client, info->owner_module, info->proplist),
                                     knownIndex(info->sink), info->corked != 0});
}

void ServerStateAnswers::onModule(pa_context*, const pa_module_info* info, int eol,
                                  void* userdata) {
  ServerStateRead& read = readOf(userdata);
  if (eol != 0) return read.finishPart(eol);
  read.state().modules.push_back({info->index, info->name != nullptr ? info->name : "",
                                  info->argument != nullptr ? info->argument : ""});
}

void ServerStateAnswers::onClient(pa_context*, const pa_client_info* info, int eol,
                                  void* userdata) {
  ServerStateRead& read = readOf(userdata);
  if (eol != 0) return read.finishPart(eol);
  read.state().clients.push_back(clientStateOf(*info));
}

// Fills every field that SourceOutputState's operator== compares; a field added there must be
// filled here too, or its changes go unnoticed.
SourceOutputState sourceOutputStateOf(const pa_source_output_info& info) {
  SourceOutputState output;
  output.index = info.index;
  output.route = routeOf(info.client, info.owner_module, info.proplist);
  output.source = knownIndex(info.source);
  output.corked = info.corked != 0;
  output.rate = info.sample_spec.rate;
  output.clientObjectID = objectIDProperty(info.proplist, "client.id");
  output.objectID = objectIDProperty(info.proplist, "object.id");
  return output;
}

ClientState clientStateOf(const pa_client_info& info) {
  ClientState client;
  client.index = info.index;
  client.applicationName = property(info.proplist, PA_PROP_APPLICATION_NAME);
  client.applicationID = property(info.proplist, PA_PROP_APPLICATION_ID);
  client.portalAppID = property(info.proplist, "pipewire.access.portal.app_id");
  client.processID = property(info.proplist, PA_PROP_APPLICATION_PROCESS_ID);
  client.processBinary = property(info.proplist, PA_PROP_APPLICATION_PROCESS_BINARY);
  client.securePID = property(info.proplist, "pipewire.sec.pid");
  client.objectID = objectIDProperty(info.proplist, "object.id");
  client.clientAPI = property(info.proplist, "client.api");
  return client;
}

// A failed part counts as done as well, or done() would never become true. One failure marks the
// whole read.
void ServerStateRead::finishPart(int eol) {
  if (eol < 0) failed_ = true;
  ++partsDone_;
}

bool ServerStateRead::sent(std::initializer_list<pa_operation*> operations) {
  bool sent = true;
  // Only requests that were made are counted, since a null operation brings no answer. Dropping
  // the reference does not cancel a request, so after a false return the others may still call
  // back.
  for (pa_operation* operation : operations) {
    if (operation == nullptr) {
      sent = false;
    } else {
      ++partsSent_;
      pa_operation_unref(operation);
    }
  }
  return sent;
}

bool ServerStateRead::send(pa_context* context) {
  return sent(
      {pa_context_get_server_info(context, ServerStateAnswers::onServerInfo, this),
       pa_context_get_source_info_list(context, ServerStateAnswers::onSource, this),
       pa_context_get_source_output_info_list(context, ServerStateAnswers::onSourceOutput, this),
       pa_context_get_client_info_list(context, ServerStateAnswers::onClient, this),
       pa_context_get_module_info_list(context, ServerStateAnswers::onModule, this),
       // On PipeWire a sink tells whose node it is, which decides whether
       // the graph may matter before it is read.
       pa_context_get_sink_info_list(context, ServerStateAnswers::onSink, this)});
}

// The playing streams matter where a stream records a sink's monitor, and
// where a sink may take capture out of the server: the server's own streams,
// or PipeWire's graph, may feed one that writes into a pipe or sends to
// another machine.
bool ServerStateRead::needsRouting(bool graphRoutes) const {
  const auto& outputs = state_.sourceOutputs;
  const bool serverRoutes =
      std::any_of(outputs.begin(), outputs.end(),
                  [](const SourceOutputState& output) { return !output.route.client; }) ||
      graphRoutes;
  // Needs the complete lists of the first round. A pipe sink beside an application that records a
  // microphone is not enough without graphRoutes; a loopback module's recording stream, which has
  // no client, makes it so.
  return recordsAMonitor(state_) || (hasSinkThatLeaves(state_) && serverRoutes);
}

bool ServerStateRead::sendRouting(pa_context* context) {
  // After a full first round 6 parts are sent and 6 done; this makes 7 sent, so done() is false
  // again until the answer ends. If the request cannot be made, only the return value tells.
  return sent(
      {pa_context_get_sink_input_info_list(context, ServerStateAnswers::onSinkInput, this)});
}

}  // namespace micwho::platform::pulse
