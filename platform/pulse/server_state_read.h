#pragma once

#include <initializer_list>

#include "platform/pulse/server_state.h"

struct pa_context;
struct pa_operation;
struct pa_server_info;
struct pa_source_info;
struct pa_sink_info;
struct pa_source_output_info;
struct pa_sink_input_info;
struct pa_client_info;
struct pa_module_info;

namespace micwho::platform::pulse {

// What a scan needs of one recording stream, and of one client, as libpulse
// describes them.
SourceOutputState sourceOutputStateOf(const pa_source_output_info& info);
ClientState clientStateOf(const pa_client_info& info);

// One read of the server's state: the requests of a round go out at once,
// and the answers fill the state as they arrive. The first round asks for
// the server, its sources, sinks, recording streams, clients and modules.
// Only when a stream records a sink's monitor, or a sink may take capture out
// of the server, does the routing matter: a second round asks for the
// playing streams.
class ServerStateRead {
 public:
  explicit ServerStateRead(ServerState& state) : state_(state) {}
  ServerStateRead(const ServerStateRead&) = delete;
  ServerStateRead& operator=(const ServerStateRead&) = delete;

  // False when a request could not be sent.
  bool send(pa_context* context);
  // After the first round: whether the routing is needed, and its round.
  // graphRoutes: PipeWire's graph brings capture to some node.
  bool needsRouting(bool graphRoutes) const;
  bool sendRouting(pa_context* context);

  bool done() const { return partsDone_ == partsSent_; }
  // Whether the server has answered any request of the read yet.
  bool answered() const { return partsDone_ > 0; }
  bool failed() const { return failed_; }

  // Called by the answers: eol below 0 marks a failed part.
  void finishPart(int eol);
  ServerState& state() { return state_; }

 private:
  bool sent(std::initializer_list<pa_operation*> operations);

  ServerState& state_;
  int partsSent_ = 0;
  int partsDone_ = 0;
  bool failed_ = false;
};

// libpulse's answers to the requests, each item copied into the read given
// as userdata; an eol other than 0 finishes its part.
struct ServerStateAnswers {
  static void onServerInfo(pa_context*, const pa_server_info* info, void* read);
  static void onSource(pa_context*, const pa_source_info* info, int eol, void* read);
  static void onSink(pa_context*, const pa_sink_info* info, int eol, void* read);
  static void onSourceOutput(pa_context*, const pa_source_output_info* info, int eol, void* read);
  static void onSinkInput(pa_context*, const pa_sink_input_info* info, int eol, void* read);
  static void onModule(pa_context*, const pa_module_info* info, int eol, void* read);
  static void onClient(pa_context*, const pa_client_info* info, int eol, void* read);
};

}  // namespace micwho::platform::pulse
