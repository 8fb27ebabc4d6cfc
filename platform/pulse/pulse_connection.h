#pragma once

#include "platform/pulse/server_state.h"

struct pa_context;
struct pa_mainloop;

namespace micwho::platform::pulse {

// One connection to the sound server, made on first use and kept; a broken one
// is dropped and made again at the next read. Never starts a server.
class PulseConnection {
 public:
  PulseConnection() = default;
  PulseConnection(const PulseConnection&) = delete;
  PulseConnection& operator=(const PulseConnection&) = delete;
  ~PulseConnection();

  // The server's state, read in one round trip: all four requests go out
  // together and are awaited together. 0, or a libpulse error code negated.
  int readServerState(ServerState& state);

 private:
  int connect();
  void disconnect();
  template <typename Done>
  int runUntil(Done done);

  pa_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
};

}  // namespace micwho::platform::pulse
