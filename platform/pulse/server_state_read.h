#pragma once

#include "platform/pulse/server_state.h"

struct pa_context;

namespace micwho::platform::pulse {

// One read of the server's state: every request goes out at once, and the
// answers fill the state as they arrive.
class ServerStateRead {
 public:
  explicit ServerStateRead(ServerState& state) : state_(state) {}
  ServerStateRead(const ServerStateRead&) = delete;
  ServerStateRead& operator=(const ServerStateRead&) = delete;

  // False when a request could not be sent.
  bool send(pa_context* context);

  bool done() const { return partsDone_ == kParts; }
  bool failed() const { return failed_; }

  // Called by the answers: eol below 0 marks a failed part.
  void finishPart(int eol);
  ServerState& state() { return state_; }

 private:
  static constexpr int kParts = 6;

  ServerState& state_;
  int partsDone_ = 0;
  bool failed_ = false;
};

}  // namespace micwho::platform::pulse
