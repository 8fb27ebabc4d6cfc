// Opens recording streams of the kinds micwho must tell apart, prints "ready"
// once they are all connected, and keeps them open until it is killed. On
// SIGUSR1 it uncorks its streams and prints "uncorked" once the server has.
//
//   capture-stream MODE SOURCE
//   MODE: record (one stream), twice (two streams), corked (a paused stream),
//         peak (a level meter as desktop mixers open it: PA_STREAM_PEAK_DETECT,
//         25 values a second), peak-44100 (the same flag at full rate)
#include <pulse/pulseaudio.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Session {
  std::string mode;
  std::string source;
  std::vector<pa_stream*> streams;
  bool announced = false;
};

void onStreamState(pa_stream* stream, void* userdata) {
  auto& session = *static_cast<Session*>(userdata);
  if (pa_stream_get_state(stream) == PA_STREAM_FAILED) {
    std::fprintf(stderr, "stream failed\n");
    std::exit(1);
  }
  for (pa_stream* s : session.streams) {
    if (pa_stream_get_state(s) != PA_STREAM_READY) return;
  }
  if (!session.announced) {
    session.announced = true;
    std::printf("ready\n");
    std::fflush(stdout);
  }
}

// Recorded data is dropped; reading it keeps the stream flowing.
void onRead(pa_stream* stream, size_t, void*) {
  const void* data = nullptr;
  size_t length = 0;
  while (pa_stream_readable_size(stream) > 0 && pa_stream_peek(stream, &data, &length) == 0) {
    if (length == 0) break;
    pa_stream_drop(stream);
  }
}

void openStreams(pa_context* context, Session& session) {
  const pa_sample_spec spec = {PA_SAMPLE_S16LE, 44100, 1};
  const int count = session.mode == "twice" ? 2 : 1;
  pa_stream_flags_t flags = PA_STREAM_NOFLAGS;
  if (session.mode == "corked") flags = PA_STREAM_START_CORKED;
  if (session.mode.starts_with("peak")) flags = PA_STREAM_PEAK_DETECT;
  const pa_sample_spec peakSpec = {PA_SAMPLE_FLOAT32LE, session.mode == "peak" ? 25U : 44100U, 1};
  for (int i = 0; i < count; ++i) {
    pa_stream* stream = pa_stream_new(
        context, "capture", session.mode.starts_with("peak") ? &peakSpec : &spec, nullptr);
    session.streams.push_back(stream);
  }
  for (pa_stream* stream : session.streams) {
    pa_stream_set_state_callback(stream, onStreamState, &session);
    pa_stream_set_read_callback(stream, onRead, &session);
    if (pa_stream_connect_record(stream, session.source.c_str(), nullptr, flags) < 0) {
      std::fprintf(stderr, "connect_record: %s\n", pa_strerror(pa_context_errno(context)));
      std::exit(1);
    }
  }
}

void onUncorked(pa_stream*, int success, void*) {
  std::printf(success ? "uncorked\n" : "uncork failed\n");
  std::fflush(stdout);
}

void uncork(pa_mainloop_api*, pa_signal_event*, int, void* userdata) {
  for (pa_stream* stream : static_cast<Session*>(userdata)->streams) {
    pa_operation* operation = pa_stream_cork(stream, 0, onUncorked, nullptr);
    if (operation != nullptr) pa_operation_unref(operation);
  }
}

void onContextState(pa_context* context, void* userdata) {
  switch (pa_context_get_state(context)) {
    case PA_CONTEXT_READY: openStreams(context, *static_cast<Session*>(userdata)); break;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
      std::fprintf(stderr, "context: %s\n", pa_strerror(pa_context_errno(context)));
      std::exit(1);
    default: break;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: capture-stream record|twice|corked|peak|peak-44100 SOURCE\n");
    return 2;
  }
  Session session{argv[1], argv[2], {}, false};
  pa_mainloop* loop = pa_mainloop_new();
  pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "capture-stream");
  pa_context_set_state_callback(context, onContextState, &session);
  pa_signal_init(pa_mainloop_get_api(loop));
  pa_signal_new(SIGUSR1, uncork, &session);
  if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    std::fprintf(stderr, "connect: %s\n", pa_strerror(pa_context_errno(context)));
    return 1;
  }
  int result = 0;
  pa_mainloop_run(loop, &result);
  return result;
}
