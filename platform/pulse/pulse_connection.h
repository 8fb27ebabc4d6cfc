#pragma once

#include <optional>

#include "platform/linux/own_connection.h"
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

  // The server's state, read in one round trip: all requests go out together
  // and are awaited together. 0, or a libpulse error code negated.
  int readServerState(ServerState& state);

  // micwho's end of the connection as the kernel knows it; absent while not
  // connected, or when it is not a unix socket.
  const std::optional<OwnConnection>& ownConnection() const { return own_; }

 private:
  int readOnce(ServerState& state);
  int connect();
  void disconnect();
  template <typename Done>
  int runUntil(Done done);

  pa_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  std::optional<OwnConnection> own_;
};

}  // namespace micwho::platform::pulse
