#pragma once

#include <poll.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/capture_source.h"
#include "platform/linux/own_connection.h"
#include "platform/posix/end_signals.h"
#include "platform/process_services.h"
#include "platform/pulse/event_relevance.h"
#include "platform/pulse/pulse_loop.h"
#include "platform/pulse/server_state.h"
#include "platform/pulse/watch_bookkeeping.h"

struct pa_context;
struct pa_operation;

namespace micwho::platform::pulse {

class ServerStateRead;

// What failed on the way to the server's answer, and why, in libpulse's or the
// kernel's words: "connect to the sound server failed: Connection refused".
class SoundServerError final : public CaptureError {
 public:
  explicit SoundServerError(const std::string& text, bool nothingListens = false)
      : CaptureError(text, text), nothingListens_(nothingListens) {}

  // Whether the connection was refused: no server listens where it should.
  bool nothingListens() const noexcept { return nothingListens_; }

 private:
  bool nothingListens_;
};

// Another source of the server's changes, polled beside the connection: its
// descriptor now (-1 for none), and, once that is readable, whether what it
// told is a change.
struct ChangesBeside {
  std::function<int()> descriptor;
  std::function<bool()> heard;
};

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
  // and are awaited together; a second one follows when the routing is
  // needed. `graphRoutes`, asked between the two with what the first told,
  // says whether PipeWire's graph brings capture to any node, which decides
  // that too. Throws SoundServerError when the server cannot be reached or
  // does not answer, and WaitCutShort when an end signal cuts the wait for
  // the answer short.
  void readServerState(ServerState& state,
                       const std::function<bool(const ServerState&)>& graphRoutes = {});

  // Every wait from here on also ends when `beside` tells of a change.
  void hearAlso(ChangesBeside beside) { besides_.push_back(std::move(beside)); }

  // micwho's end of the connection as the kernel knows it; absent while not
  // connected, or when it is not a unix socket.
  const std::optional<OwnConnection>& ownConnection() const { return own_; }

  // Whether the server tells this connection of its changes. It is asked to
  // only while the end signals are watched: a single report never waits.
  bool subscribed() const { return subscribed_; }

  // What the last report rested on: only the server's events that may change
  // it count as changes, and only those are heard. A client that connects and
  // leaves while none records then costs nothing at all. What the server told
  // during the read that the report comes from is judged by it here.
  void setReportBasis(ReportBasis basis);

  // While subscribed, every recording stream the server tells of is looked
  // at at once, and the next read also holds it as it was then.

  // Waits for the server to tell of a change since the last read began, for
  // the time given, or for an end signal. A connection that breaks, before
  // or during the wait, counts as a change: the next read connects again.
  Wake waitForChange(double seconds);

 private:
  static constexpr int kCutShort = 1;
  // Beside libpulse's own codes, negated: the poll under its loop failed.
  static constexpr int kPollFailed = -1000;

  void readOnce(ServerState& state, const std::function<bool(const ServerState&)>& graphRoutes);
  ReadPhase readPhase() const;
  void carryOut(const Steps& steps);
  void check(int result, const char* step);
  int connect();
  void subscribe();
  void hear(pa_subscription_mask_t events);
  void look(pa_operation* question);
  void disconnect();
  template <typename Done>
  int runUntil(Done done, double seconds);
  friend struct SubscriptionAnswers;

  EndSignals& end_;
  std::unique_ptr<PulseLoop> loop_;
  pa_context* context_ = nullptr;
  std::optional<OwnConnection> own_;
  bool subscribed_ = false;
  bool subscribeAnswered_ = false;
  pa_subscription_mask_t heard_ = PA_SUBSCRIPTION_MASK_NULL;
  const ServerStateRead* reading_ = nullptr;  // the read under way, if any
  WatchBookkeeping book_;
  std::optional<Wake> cutShort_;
  std::vector<ChangesBeside> besides_;
  std::vector<pollfd> polledBeside_;
  int pollError_ = 0;  // errno of the last poll that failed
};

}  // namespace micwho::platform::pulse
