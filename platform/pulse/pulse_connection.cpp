#include "platform/pulse/pulse_connection.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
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

// Streams looked at between two reads: a bound for a client that makes and
// ends streams without pause.
constexpr std::size_t kMostGlimpses = 256;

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
  if (loop_ != nullptr) {
    pa_mainloop_free(loop_);
    loop_ = nullptr;
  }
  own_.reset();
  subscribed_ = false;
  heard_ = PA_SUBSCRIPTION_MASK_NULL;
}

// libpulse's loop polls through here, so that the end signals are polled
// beside the connection in every wait.
int PulseConnection::pollWithEndSignals(pollfd* fds, unsigned long count, int timeout,
                                        void* connection) {
  auto& self = *static_cast<PulseConnection*>(connection);
  self.libraryFds_.clear();
  for (unsigned long i = 0; i < count; ++i) self.libraryFds_.push_back(fds[i].fd);
  self.polled_.assign(fds, fds + count);
  for (const ChangesBeside& beside : self.besides_) {
    self.polled_.push_back({beside.descriptor(), POLLIN, 0});
  }
  int ready =
      self.end_.pollBeside(self.polled_.data(), self.polled_.size(), timeout, self.cutShort_);
  if (ready < 0) {
    self.pollError_ = errno;
    return ready;
  }
  std::copy_n(self.polled_.begin(), count, fds);
  // A descriptor of -1 (none now) is skipped by poll and never ready.
  for (std::size_t i = 0; i < self.besides_.size(); ++i) {
    if (self.polled_[count + i].revents == 0) continue;
    --ready;
    if (self.besides_[i].heard()) self.changed_ = true;
  }
  return ready;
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
      timeout = static_cast<int>(std::ceil(left * 1e6));
    }
    if (pa_mainloop_prepare(loop_, timeout) < 0) return -PA_ERR_INTERNAL;
    // An interrupted poll comes back as an empty one: a failure is the kernel's.
    if (pa_mainloop_poll(loop_) < 0) return kPollFailed;
    if (pa_mainloop_dispatch(loop_) < 0) return -PA_ERR_INTERNAL;
    if (cutShort_) return kCutShort;
  }
  return 0;
}

struct SubscriptionAnswers {
  static void onEvent(pa_context*, pa_subscription_event_type_t event, std::uint32_t index,
                      void* connection) {
    auto& self = *static_cast<PulseConnection*>(connection);
    if (self.readWillShow()) return;
    const Relevance relevance = relevanceOf(event, index, self.basis_);
    // Past the first answer of a read under way, what the event changes is
    // for the basis that read is to give (see readWillShow). A stream is
    // looked at at once all the same: it may be gone by then.
    if (self.reading_ != nullptr && relevance != Relevance::lookFirst) {
      if (self.toldDuringRead_.size() < kMostGlimpses) {
        self.toldDuringRead_.emplace_back(event, index);
      } else {
        self.changed_ = true;
      }
      return;
    }
    act(self, relevance, index);
  }

  static void act(PulseConnection& self, Relevance relevance, std::uint32_t index) {
    switch (relevance) {
      case Relevance::none: return;
      case Relevance::change: self.changed_ = true; return;
      case Relevance::lookAtClient:
        self.look(pa_context_get_client_info(self.context_, index, &onClientGlimpse, &self));
        return;
      case Relevance::lookFirst: break;
    }
    // A stream came or changed. The request goes out before any the scan
    // makes, so the server tells of all that happens after it.
    self.hear(kEventsThatMayMatter);
    if (self.glimpsed_.size() >= kMostGlimpses) {
      self.changed_ = true;
      return;
    }
    self.look(pa_context_get_source_output_info(self.context_, index, &onGlimpse, &self));
  }

  // The answer for one stream: the stream, then the end of the list; or,
  // for a stream that has gone already, a failure.
  static void onGlimpse(pa_context*, const pa_source_output_info* info, int eol, void* connection) {
    auto& self = *static_cast<PulseConnection*>(connection);
    if (eol > 0) return;
    std::optional<SourceOutputState> now;
    if (eol == 0 && info != nullptr) now = sourceOutputStateOf(*info);
    if (now) self.glimpsed_.push_back(*now);
    if (self.readWillShow()) return;
    if (!now) {
      self.changed_ = true;
    } else if (self.reading_ != nullptr) {
      self.glimpsedDuringRead_.push_back(*now);
    } else if (streamMatters(now->index, now, self.basis_)) {
      self.changed_ = true;
    }
  }

  // The answer for one client, or a failure for one that has left.
  static void onClientGlimpse(pa_context*, const pa_client_info* info, int eol, void* connection) {
    auto& self = *static_cast<PulseConnection*>(connection);
    if (eol != 0 || info == nullptr || self.readWillShow()) return;
    if (clientMayOpenGraph(clientStateOf(*info), self.basis_)) self.changed_ = true;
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
    changed_ = true;
    return;
  }
  pa_operation_unref(question);
}

void PulseConnection::setReportBasis(ReportBasis basis) {
  basis_ = std::move(basis);
  hear(eventsThatMatter(basis_));
  for (const auto& [event, index] : toldDuringRead_) {
    SubscriptionAnswers::act(*this, relevanceOf(event, index, basis_), index);
  }
  for (const SourceOutputState& stream : glimpsedDuringRead_) {
    if (streamMatters(stream.index, stream, basis_)) changed_ = true;
  }
  toldDuringRead_.clear();
  glimpsedDuringRead_.clear();
}

int PulseConnection::connect() {
  nameRuntimeFolderWithoutMakingIt();
  loop_ = pa_mainloop_new();
  if (loop_ == nullptr) return -PA_ERR_INTERNAL;
  pa_mainloop_set_poll_func(loop_, &PulseConnection::pollWithEndSignals, this);
  context_ = pa_context_new(pa_mainloop_get_api(loop_), "micwho");
  if (context_ == nullptr) return -PA_ERR_INTERNAL;
  if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    return negatedError(context_);
  }
  const int result = runUntil([this] { return pa_context_get_state(context_) == PA_CONTEXT_READY; },
                              kReplyTimeoutSeconds);
  if (result != 0) return result;
  own_ = connectionAmong(libraryFds_);
  if (end_.watching()) subscribe();
  return cutShort_ ? kCutShort : 0;
}

// A connection that served the last read may have broken since without
// libpulse noticing yet (a server restart): its read fails once. Such a
// failure is retried at once on a new connection, so only a server that is
// really unreachable fails the read.
void PulseConnection::readServerState(ServerState& state,
                                      const std::function<void(ServerState&)>& betweenRounds) {
  const QuietLibraryLog quiet;
  if (context_ != nullptr && pa_context_get_state(context_) != PA_CONTEXT_READY) {
    disconnect();
  }
  const bool reused = context_ != nullptr;
  try {
    readOnce(state, betweenRounds);
  } catch (const SoundServerError&) {
    if (!reused) throw;
    readOnce(state, betweenRounds);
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

// The server sends its answers and its events in the order it makes them,
// and takes up a read's requests after the changes it has told of. What it
// tells before its first answer to a read is therefore in that read's
// answers: a change that follows it at once (a client leaving after its
// stream) then costs no second read. What it tells after that answer, while
// the read goes on, may be missing from it: it is judged by what that read
// finds, once the report says what it rests on.
bool PulseConnection::readWillShow() const { return reading_ != nullptr && !reading_->answered(); }

void PulseConnection::readOnce(ServerState& state,
                               const std::function<void(ServerState&)>& betweenRounds) {
  if (context_ == nullptr) check(connect(), kConnectStep.data());
  state = ServerState{};
  state.ownClientIndex = pa_context_get_index(context_);
  // Changes told of from here on may not be in this read.
  changed_ = false;
  toldDuringRead_.clear();
  glimpsedDuringRead_.clear();
  ServerStateRead read(state);
  const ReadUnderWay underWay(reading_, read);
  const auto answered = [&](bool sent) {
    return sent ? runUntil([&read] { return read.done(); }, kReplyTimeoutSeconds)
                : negatedError(context_);
  };
  int result = answered(read.send(context_));
  if (result == 0 && !read.failed() && betweenRounds) betweenRounds(state);
  if (result == 0 && !read.failed() && read.needsRouting()) {
    result = answered(read.sendRouting(context_));
  }
  if (result == 0 && read.failed()) result = negatedError(context_);
  check(result, "read the sound server's state");
  state.sourceOutputs.insert(state.sourceOutputs.end(), glimpsed_.begin(), glimpsed_.end());
  glimpsed_.clear();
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
  const int result = runUntil([this] { return changed_; }, seconds);
  if (result == kCutShort) {
    const Wake reason = *cutShort_;
    cutShort_.reset();
    return reason;
  }
  if (result == -PA_ERR_TIMEOUT) return Wake::timedOut;
  changed_ = false;
  return Wake::changed;
}

}  // namespace micwho::platform::pulse
