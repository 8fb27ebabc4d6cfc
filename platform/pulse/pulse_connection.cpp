#include "platform/pulse/pulse_connection.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/mainloop.h>

#include <chrono>

#include "platform/linux/own_connection.h"
#include "platform/pulse/quiet_library_log.h"
#include "platform/pulse/server_state_read.h"

namespace micwho::platform::pulse {
namespace {

// A server that accepts the connection but never answers must not hang us.
constexpr std::chrono::seconds kReplyTimeout{5};

// The context's last error, negated; never 0, so it always reads as failure.
int negatedError(pa_context* context) {
  const int error = pa_context_errno(context);
  return -(error != 0 ? error : PA_ERR_UNKNOWN);
}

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
}

// Runs the loop until done() holds, the connection fails, or the reply
// timeout passes. 0, or a libpulse error code negated.
template <typename Done>
int PulseConnection::runUntil(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + kReplyTimeout;
  while (!done()) {
    const pa_context_state_t state = pa_context_get_state(context_);
    if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) {
      return negatedError(context_);
    }
    const auto remaining = std::chrono::duration_cast<std::chrono::microseconds>(
        deadline - std::chrono::steady_clock::now());
    if (remaining.count() <= 0) return -PA_ERR_TIMEOUT;
    if (pa_mainloop_prepare(loop_, static_cast<int>(remaining.count())) < 0 ||
        pa_mainloop_poll(loop_) < 0 || pa_mainloop_dispatch(loop_) < 0) {
      return -PA_ERR_INTERNAL;
    }
  }
  return 0;
}

int PulseConnection::connect() {
  loop_ = pa_mainloop_new();
  if (loop_ == nullptr) return -PA_ERR_INTERNAL;
  context_ = pa_context_new(pa_mainloop_get_api(loop_), "micwho");
  if (context_ == nullptr) return -PA_ERR_INTERNAL;
  const std::vector<int> before = openDescriptors();
  if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    return negatedError(context_);
  }
  const int error = runUntil([this] { return pa_context_get_state(context_) == PA_CONTEXT_READY; });
  if (error == 0) own_ = newUnixConnection(before);
  return error;
}

// A connection that served the last read may have broken since without
// libpulse noticing yet (a server restart): its read fails once. Such a
// failure is retried at once on a new connection, so only a server that is
// really unreachable fails the read.
int PulseConnection::readServerState(ServerState& state) {
  const QuietLibraryLog quiet;
  if (context_ != nullptr && pa_context_get_state(context_) != PA_CONTEXT_READY) {
    disconnect();
  }
  const bool reused = context_ != nullptr;
  int error = readOnce(state);
  if (error != 0 && reused) error = readOnce(state);
  return error;
}

int PulseConnection::readOnce(ServerState& state) {
  if (context_ == nullptr) {
    if (const int error = connect(); error != 0) {
      disconnect();
      return error;
    }
  }
  state = ServerState{};
  state.ownClientIndex = pa_context_get_index(context_);
  ServerStateRead read(state);
  int error =
      read.send(context_) ? runUntil([&read] { return read.done(); }) : negatedError(context_);
  if (error == 0 && read.failed()) error = negatedError(context_);
  // After a failed or abandoned read the connection's state is unknown: the
  // next read starts afresh.
  if (error != 0) disconnect();
  return error;
}

}  // namespace micwho::platform::pulse
