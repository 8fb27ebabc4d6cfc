// A native PipeWire recorder whose connection was made by another process,
// which has exited since: the process that connects to the daemon hands the
// connection over (SCM_RIGHTS) to its child and exits; the child speaks
// PipeWire over it and records. Prints "ready PID" with the recorder's pid
// once the stream is streaming, and records until it is killed.
//
//   native-handoff TARGET
#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "descriptor_passing.h"

namespace {

// State the stream callbacks share, reached through the userdata pointer handed to
// pw_stream_add_listener. It lives on record()'s stack, so it is valid only while the main loop
// runs there.
struct Recorder {
  pw_main_loop* loop = nullptr;
  pw_stream* stream = nullptr;
  // A stream can pause and stream again; this keeps the ready line to one.
  bool announced = false;
};

void onProcess(void* userdata) {
  auto& recorder = *static_cast<Recorder*>(userdata);
  // No buffer may be waiting, hence the null check. One that was taken must be queued again, or
  // the stream runs out of buffers; the audio in it is dropped unread.
  if (pw_buffer* buffer = pw_stream_dequeue_buffer(recorder.stream)) {
    pw_stream_queue_buffer(recorder.stream, buffer);
  }
}

void onState(void* userdata, pw_stream_state, pw_stream_state state, const char* error) {
  auto& recorder = *static_cast<Recorder*>(userdata);
  if (state == PW_STREAM_STATE_ERROR) {
    std::fprintf(stderr, "stream: %s\n", error ? error : "failed");
    std::exit(1);
  }
  if (state == PW_STREAM_STATE_STREAMING && !recorder.announced) {
    recorder.announced = true;
    std::printf("ready %d\n", static_cast<int>(getpid()));
    // Stdout is fully buffered on a pipe, so without the flush a reader waiting for the line would
    // not get it while the loop runs.
    std::fflush(stdout);
  }
}

int connectToDaemon() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::string path = std::string(runtime ? runtime : "") + "/pipewire-0";
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The structure starts zeroed and its last byte is never copied over, so the path stays
  // terminated.
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    std::perror(path.c_str());
    std::exit(1);
  }
  return fd;
}

int record(int connection, const char* target) {
  pw_init(nullptr, nullptr);
  Recorder recorder;
  recorder.loop = pw_main_loop_new(nullptr);
  pw_context* context = pw_context_new(pw_main_loop_get_loop(recorder.loop), nullptr, 0);
  // PipeWire owns the descriptor from here on and closes it itself, also on failure.
  pw_core* core = pw_context_connect_fd(context, connection, nullptr, 0);
  if (core == nullptr) {
    std::fprintf(stderr, "connect_fd failed\n");
    return 1;
  }
  static const pw_stream_events events = {
      .version = PW_VERSION_STREAM_EVENTS,
      .state_changed = onState,
      .process = onProcess,
  };
  pw_properties* properties =
      pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture",
                        PW_KEY_NODE_NAME, "native-handoff", "target.object", target, nullptr);
  // The stream takes ownership of the properties, so they are not freed here.
  recorder.stream = pw_stream_new(core, "native-handoff", properties);
  spa_hook listener{};
  pw_stream_add_listener(recorder.stream, &listener, &events, &recorder);
  // The format built below lies inside this array and params points into it, so it must last until
  // pw_stream_connect has returned.
  std::uint8_t buffer[1024];
  spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
  spa_audio_info_raw format{};
  format.format = SPA_AUDIO_FORMAT_S16;
  format.rate = 48000;
  format.channels = 1;
  const spa_pod* params[] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &format)};
  pw_stream_connect(
      recorder.stream, PW_DIRECTION_INPUT, PW_ID_ANY,
      static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS), params,
      1);
  // No callback quits the loop: the recorder ends by a signal or by the exit in onState.
  pw_main_loop_run(recorder.loop);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: native-handoff TARGET\n");
    return 2;
  }
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return 1;
  // Forking before connecting makes the parent the process that connects, and the kernel notes a
  // Unix socket's peer when it connects. The child only inherits the socket pair.
  const pid_t child = fork();
  if (child == 0) {
    // While the child held this end open too, it could not see end of file if the parent exited
    // without sending.
    close(pair[0]);
    const int connection = micwho::testing::receiveDescriptor(pair[1]);
    if (connection < 0) return 1;
    return record(connection, argv[1]);
  }
  close(pair[1]);
  const int connection = connectToDaemon();
  // A descriptor in flight keeps the connection open, so the parent can exit without waiting for
  // the child.
  return micwho::testing::sendDescriptor(pair[0], connection) ? 0 : 1;
}
