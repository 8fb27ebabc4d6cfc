#include "platform/pulse/pulse_connection.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/subscribe.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <string_view>
#include <system_error>

#include "platform/pulse/quiet_library_log.h"
#include "platform/pulse/runtime_folder.h"
#include "platform/pulse/server_state_read.h"

namespace micwho::platform::pulse {
namespace {

constexpr std::string_view kConnectStep = "connect to the sound server";

// A server that accepts the connection but never answers must not hang us.
constexpr double kReplyTimeoutSeconds = 5;

// The context's last error, negated; never 0, so it always reads as failure.
int negatedError(pa_context* context) {
  const int error = pa_context_errno(context);
  return -(error != 0 ? error : PA_ERR_UNKNOWN);
}

// Names the read under way for as long as it lasts, however it ends.
class ReadUnderWay {
 public:
  ReadUnderWay(const ServerStateRead*& slot, const ServerStateRead& read) : slot_(slot) {
    slot_ = &read;
  }
  ReadUnderWay(const ReadUnderWay&) = delete;
  ReadUnderWay& operator=(const ReadUnderWay&) = delete;
  ~ReadUnderWay() { slot_ = nullptr; }

 private:
  const ServerStateRead*& slot_;
};

}  // namespace

PulseConnection::~PulseConnection() { disconnect(); }

void PulseConnection::disconnect() {
  if (context_ != nullptr) {
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    context_ = nullptr;
  }
  loop_.reset();
  own_.reset();
  subscribed_ = false;
  heard_ = PA_SUBSCRIPTION_MASK_NULL;
}

// Runs the loop until done() holds, the connection fails, the time passes
// (it may be infinite) or an end signal cuts the wait short. 0, kCutShort,
// kPollFailed, or a libpulse error code negated.
template <typename Done>
int PulseConnection::runUntil(Done done, double seconds) {
  const double deadline = steadySeconds() + seconds;
  while (!done()) {
    const pa_context_state_t state = pa_context_get_state(context_);
    if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) {
      return negatedError(context_);
    }
    int timeout = -1;
    if (std::isfinite(seconds)) {
      const double left = deadline - steadySeconds();
      if (left <= 0) return -PA_ERR_TIMEOUT;
      timeout = static_cast<int>(std::ceil(left * 1e3));
    }
    polledBeside_.clear();
    for (const ChangesBeside& beside : besides_) {
      polledBeside_.push_back({beside.descriptor(), POLLIN, 0});
    }
    // An interrupted poll comes back as an empty one: a failure is the kernel's.
    const int ready = loop_->iterate(polledBeside_, timeout,
                                     [this](pollfd* fds, std::size_t count, int timeoutMs) {
                                       return end_.pollBeside(fds, count, timeoutMs, cutShort_);
                                     });
    if (ready < 0) {
      pollError_ = errno;
      return kPollFailed;
    }
    // A descriptor of -1 (none now) is skipped by poll and never ready.
    for (std::size_t i = 0; i < besides_.size(); ++i) {
      if (polledBeside_[i].revents != 0 && besides_[i].heard()) book_.noteChange();
    }
    if (cutShort_) return kCutShort;
  }
  return 0;
}

struct SubscriptionAnswers {
  static void onEvent(pa_context*, pa_subscription_event_type_t event, std::uint32_t index,
                      void* connection) {
    auto& self = *static_cast<PulseConnection*>(connection);
    self.carryOut(self.book_.told(event, index, self.readPhase()));
  }

  // The answer for one stream: the stream, then the end of the list; or,
  // for a stream that has gone already, a failure.
  static void onGlimpse(pa_context*, const pa_source_output_info* info, int eol, void* connection) {
    auto& self = *static_cast<PulseConnection*>(connection);
    if (eol > 0) return;
    std::optional<SourceOutputState> now;
    if (eol == 0 && info != nullptr) now = sourceOutputStateOf(*info);
    self.book_.streamSeen(now, self.readPhase());
  }

  // The answer for one client, or a failure for one that has left.
  static void onClientGlimpse(pa_context*, const pa_client_info* info, int eol, void* connection) {
    auto& self = *static_cast<PulseConnection*>(connection);
    if (eol != 0 || info == nullptr) return;
    self.book_.clientSeen(clientStateOf(*info), self.readPhase());
  }

  static void onSubscribed(pa_context*, int success, void* connection) {
    auto& self = *static_cast<PulseConnection*>(connection);
    self.subscribed_ = success != 0;
    if (self.subscribed_) self.heard_ = kEventsThatMayMatter;
    self.subscribeAnswered_ = true;
  }
};

// A server that refuses leaves the connection as it is: the watch then looks
// again every second.
void PulseConnection::subscribe() {
  pa_context_set_subscribe_callback(context_, &SubscriptionAnswers::onEvent, this);
  subscribeAnswered_ = false;
  pa_operation* operation = pa_context_subscribe(context_, kEventsThatMayMatter,
                                                 &SubscriptionAnswers::onSubscribed, this);
  if (operation == nullptr) return;
  pa_operation_unref(operation);
  runUntil([this] { return subscribeAnswered_; }, kReplyTimeoutSeconds);
}

// The answer is not awaited: the server handles requests in order, so what
// is asked next is answered as the server stands after the change. A server
// that refuses it keeps telling of what it told before.
void PulseConnection::hear(pa_subscription_mask_t events) {
  if (!subscribed_ || events == heard_) return;
  pa_operation* operation = pa_context_subscribe(context_, events, nullptr, nullptr);
  if (operation == nullptr) return;
  pa_operation_unref(operation);
  heard_ = events;
}

// A question that cannot be asked leaves the answer unknown: a change.
void PulseConnection::look(pa_operation* question) {
  if (question == nullptr) {
    book_.noteChange();
    return;
  }
  pa_operation_unref(question);
}

void PulseConnection::carryOut(const Steps& steps) {
  if (steps.hearAllThatMayMatter) hear(kEventsThatMayMatter);
  for (const Look& next : steps.looks) {
    look(next.at == Look::At::stream
             ? pa_context_get_source_output_info(context_, next.index,
                                                 &SubscriptionAnswers::onGlimpse, this)
             : pa_context_get_client_info(context_, next.index,
                                          &SubscriptionAnswers::onClientGlimpse, this));
  }
}

void PulseConnection::setReportBasis(ReportBasis basis) {
  hear(eventsThatMatter(basis));
  carryOut(book_.setBasis(std::move(basis)));
}

int PulseConnection::connect() {
  nameRuntimeFolderWithoutMakingIt();
  loop_ = std::make_unique<PulseLoop>();
  context_ = pa_context_new(loop_->api(), "micwho");
  if (context_ == nullptr) return -PA_ERR_INTERNAL;
  if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    return negatedError(context_);
  }
  const int result = runUntil([this] { return pa_context_get_state(context_) == PA_CONTEXT_READY; },
                              kReplyTimeoutSeconds);
  if (result != 0) return result;
  own_ = connectionAmong(loop_->descriptors());
  if (end_.watching()) subscribe();
  return cutShort_ ? kCutShort : 0;
}

// A connection that served the last read may have broken since without
// libpulse noticing yet (a server restart): its read fails once. Such a
// failure is retried at once on a new connection, so only a server that is
// really unreachable fails the read.
void PulseConnection::readServerState(ServerState& state,
                                      const std::function<bool(const ServerState&)>& graphRoutes) {
  const QuietLibraryLog quiet;
  if (context_ != nullptr && pa_context_get_state(context_) != PA_CONTEXT_READY) {
    disconnect();
  }
  const bool reused = context_ != nullptr;
  try {
    readOnce(state, graphRoutes);
  } catch (const SoundServerError&) {
    if (!reused) throw;
    readOnce(state, graphRoutes);
  }
}

// After a failed or abandoned step the connection's state is unknown, and
// what the server was saying is lost: the next read starts afresh.
void PulseConnection::check(int result, const char* step) {
  if (result == 0) return;
  disconnect();
  if (result == kCutShort) {
    const Wake reason = *cutShort_;
    cutShort_.reset();
    throw WaitCutShort(reason);
  }
  if (result == kPollFailed) {
    throw SoundServerError("wait for the sound server failed: " +
                           std::system_category().message(pollError_));
  }
  const char* reason = pa_strerror(-result);
  // libpulse says so both where no socket is and where nobody listens on it.
  const bool nothingListens = step == kConnectStep && result == -PA_ERR_CONNECTIONREFUSED;
  throw SoundServerError(std::string(step) + " failed: " +
                             (reason != nullptr ? reason : "error " + std::to_string(-result)),
                         nothingListens);
}

ReadPhase PulseConnection::readPhase() const {
  if (reading_ == nullptr) return ReadPhase::none;
  return reading_->answered() ? ReadPhase::answered : ReadPhase::unanswered;
}

void PulseConnection::readOnce(ServerState& state,
                               const std::function<bool(const ServerState&)>& graphRoutes) {
  if (context_ == nullptr) check(connect(), kConnectStep.data());
  state = ServerState{};
  state.ownClientIndex = pa_context_get_index(context_);
  book_.readBegins();
  ServerStateRead read(state);
  const ReadUnderWay underWay(reading_, read);
  const auto answered = [&](bool sent) {
    return sent ? runUntil([&read] { return read.done(); }, kReplyTimeoutSeconds)
                : negatedError(context_);
  };
  int result = answered(read.send(context_));
  if (result == 0 && !read.failed() && read.needsRouting(graphRoutes && graphRoutes(state))) {
    result = answered(read.sendRouting(context_));
  }
  if (result == 0 && read.failed()) result = negatedError(context_);
  check(result, "read the sound server's state");
  const std::vector<SourceOutputState> glimpsed = book_.takeGlimpses();
  state.sourceOutputs.insert(state.sourceOutputs.end(), glimpsed.begin(), glimpsed.end());
}

Wake PulseConnection::waitForChange(double seconds) {
  const QuietLibraryLog quiet;
  if (context_ == nullptr) {
    std::vector<pollfd> nothing;
    return pollUntil(nothing, seconds, end_);
  }
  // Broken already (a read's last answer may come in the same dispatch as
  // the server's hang-up): nothing will ever arrive on it, and waiting would
  // last the whole time given, without limit while events are heard. Dropped
  // here, it is made again by the next read.
  if (pa_context_get_state(context_) != PA_CONTEXT_READY) {
    disconnect();
    return Wake::changed;
  }
  const int result = runUntil([this] { return book_.changed(); }, seconds);
  if (result == kCutShort) {
    const Wake reason = *cutShort_;
    cutShort_.reset();
    return reason;
  }
  if (result == -PA_ERR_TIMEOUT) return Wake::timedOut;
  book_.changeTaken();
  return Wake::changed;
}

}  // namespace micwho::platform::pulse
