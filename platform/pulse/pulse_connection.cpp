#include "platform/pulse/pulse_connection.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/proplist.h>

#include <chrono>

namespace micwho::platform::pulse {
namespace {

// A server that accepts the connection but never answers must not hang us.
constexpr std::chrono::seconds kReplyTimeout{5};

std::optional<std::string> property(const pa_proplist* properties, const char* key) {
  const char* value = properties ? pa_proplist_gets(properties, key) : nullptr;
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

bool isTrue(const pa_proplist* properties, const char* key) {
  return property(properties, key) == std::optional<std::string>("true");
}

// The context's last error, negated; never 0, so it always reads as failure.
int negatedError(pa_context* context) {
  const int error = pa_context_errno(context);
  return -(error != 0 ? error : PA_ERR_UNKNOWN);
}

std::optional<std::uint32_t> knownIndex(std::uint32_t index) {
  if (index == PA_INVALID_INDEX) return std::nullopt;
  return index;
}

// Collects the four answers of one read; each callback marks its part done.
struct PendingRead {
  ServerState& state;
  int partsDone = 0;
  bool failed = false;

  void finish(int eol) {
    if (eol < 0) failed = true;
    ++partsDone;
  }
};

void onServerInfo(pa_context*, const pa_server_info* info, void* userdata) {
  auto& read = *static_cast<PendingRead*>(userdata);
  if (info == nullptr) {
    read.finish(-1);
    return;
  }
  read.state.defaultSourceName = info->default_source_name ? info->default_source_name : "";
  read.finish(1);
}

void onSource(pa_context*, const pa_source_info* info, int eol, void* userdata) {
  auto& read = *static_cast<PendingRead*>(userdata);
  if (eol != 0) return read.finish(eol);
  read.state.sources.push_back(
      {info->index, info->name ? info->name : "", info->monitor_of_sink != PA_INVALID_INDEX});
}

void onSourceOutput(pa_context*, const pa_source_output_info* info, int eol, void* userdata) {
  auto& read = *static_cast<PendingRead*>(userdata);
  if (eol != 0) return read.finish(eol);
  SourceOutputState output;
  output.index = info->index;
  output.client = knownIndex(info->client);
  output.source = knownIndex(info->source);
  output.corked = info->corked != 0;
  output.resampleMethod = info->resample_method ? info->resample_method : "";
  output.nodeVirtual = isTrue(info->proplist, "node.virtual");
  output.streamMonitor = isTrue(info->proplist, "stream.monitor");
  output.applicationID = property(info->proplist, PA_PROP_APPLICATION_ID);
  read.state.sourceOutputs.push_back(std::move(output));
}

void onClient(pa_context*, const pa_client_info* info, int eol, void* userdata) {
  auto& read = *static_cast<PendingRead*>(userdata);
  if (eol != 0) return read.finish(eol);
  read.state.clients.push_back({info->index, property(info->proplist, PA_PROP_APPLICATION_NAME),
                                property(info->proplist, PA_PROP_APPLICATION_ID),
                                property(info->proplist, "pipewire.access.portal.app_id"),
                                property(info->proplist, PA_PROP_APPLICATION_PROCESS_ID),
                                property(info->proplist, "pipewire.sec.pid")});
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
  if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    return negatedError(context_);
  }
  return runUntil([this] { return pa_context_get_state(context_) == PA_CONTEXT_READY; });
}

int PulseConnection::readServerState(ServerState& state) {
  if (context_ != nullptr && pa_context_get_state(context_) != PA_CONTEXT_READY) {
    disconnect();
  }
  if (context_ == nullptr) {
    if (const int error = connect(); error != 0) {
      disconnect();
      return error;
    }
  }

  state = ServerState{};
  state.ownClientIndex = pa_context_get_index(context_);
  PendingRead read{state};
  pa_operation* operations[] = {
      pa_context_get_server_info(context_, onServerInfo, &read),
      pa_context_get_source_info_list(context_, onSource, &read),
      pa_context_get_source_output_info_list(context_, onSourceOutput, &read),
      pa_context_get_client_info_list(context_, onClient, &read)};
  int error = 0;
  for (pa_operation* operation : operations) {
    if (operation == nullptr) {
      error = negatedError(context_);
    } else {
      pa_operation_unref(operation);
    }
  }
  if (error == 0) {
    error = runUntil([&read] { return read.partsDone == 4; });
  }
  if (error == 0 && read.failed) error = negatedError(context_);
  // After a failed or abandoned read the connection's state is unknown: the
  // next read starts afresh.
  if (error != 0) disconnect();
  return error;
}

}  // namespace micwho::platform::pulse
