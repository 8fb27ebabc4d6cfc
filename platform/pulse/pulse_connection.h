#pragma once

#include <poll.h>

#include <optional>
#include <vector>

#include "platform/linux/own_connection.h"
#include "platform/posix/end_signals.h"
#include "platform/process_services.h"
#include "platform/pulse/server_state.h"

struct pa_context;
struct pa_mainloop;

namespace micwho::platform::pulse {

// One connection to the sound server, made on first use and kept; a broken one
// is dropped and made again at the next read. Never starts a server. Every
// wait on it also ends on the end signals, once they are watched.
class PulseConnection {
 public:
  explicit PulseConnection(EndSignals& end) : end_(end) {}
  PulseConnection(const PulseConnection&) = delete;
  PulseConnection& operator=(const PulseConnection&) = delete;
  ~PulseConnection();

  // The server's state, read in one round trip: all requests go out together
  // and are awaited together. 0, or a libpulse error code negated. Throws
  // WaitCutShort when an end signal cuts the wait for the answer short.
  int readServerState(ServerState& state);

  // micwho's end of the connection as the kernel knows it; absent while not
  // connected, or when it is not a unix socket.
  const std::optional<OwnConnection>& ownConnection() const { return own_; }

  // Whether the server tells this connection of its changes. It is asked to
  // only while the end signals are watched: a single report never waits.
  bool subscribed() const { return subscribed_; }

  // Waits for the server to tell of a change since the last read began, for
  // the time given, or for an end signal. A connection that breaks, before
  // or during the wait, counts as a change: the next read connects again.
  Wake waitForChange(double seconds);

 private:
  static constexpr int kCutShort = 1;

  int readOnce(ServerState& state);
  int connect();
  void subscribe();
  void disconnect();
  template <typename Done>
  int runUntil(Done done, double seconds);
  static int pollWithEndSignals(pollfd* fds, unsigned long count, int timeout, void* connection);
  friend struct SubscriptionAnswers;

  EndSignals& end_;
  pa_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  std::optional<OwnConnection> own_;
  bool subscribed_ = false;
  bool subscribeAnswered_ = false;
  bool changed_ = false;
  std::optional<Wake> cutShort_;
  std::vector<int> libraryFds_;  // what libpulse polled last
};

}  // namespace micwho::platform::pulse
