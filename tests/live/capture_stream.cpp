// Opens recording streams of the kinds micwho must tell apart, prints "ready"
// once they are all connected, and keeps them open until it is killed. On
// SIGUSR1 it uncorks its streams and prints "uncorked" once the server has.
//
//   capture-stream MODE SOURCE
//   MODE: record (one stream), twice (two streams), corked (a paused stream),
//         peak (a level meter as desktop mixers open it: PA_STREAM_PEAK_DETECT,
//         25 values a second), peak-44100 (the same flag at full rate),
//         hidden (one stream, from a process that is not dumpable: its own
//         user may not read its fd table), handoff (one stream, whose
//         connection it also hands to a child running sleep(1) over
//         SCM_RIGHTS; "ready" then comes with the child's pid), bursts (one
//         stream that records 5 ms and pauses 5 ms, 100 times a second),
//         pass (one stream, whose connection it also sends over SCM_RIGHTS
//         to whatever process listens on the unix socket PATH, and keeps)
//   In handoff and pass, SIGUSR2 makes it let go of the connection (its
//   descriptor then names /dev/null) and stop, so that only the process it
//   gave the connection holds it; it prints "let go" and waits to be killed.
//
//   capture-stream pass SOURCE PATH
#include <dirent.h>
#include <fcntl.h>
#include <pulse/pulseaudio.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "descriptor_passing.h"

namespace {

struct Session {
  std::string mode;
  std::string source;
  std::string receiver;
  std::vector<pa_stream*> streams;
  bool announced = false;
  pa_mainloop_api* api = nullptr;
};

// The connection to the server: the unix socket libpulse connected to the
// server's listener, whose name it carries (libpulse's own socket pairs carry
// none).
int connectionDescriptor() {
  int found = -1;
  DIR* fds = opendir("/proc/self/fd");
  while (dirent* entry = readdir(fds)) {
    const int fd = std::atoi(entry->d_name);
    struct stat status {};
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    if (fd > 2 && fstat(fd, &status) == 0 && S_ISSOCK(status.st_mode) &&
        getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 &&
        peer.ss_family == AF_UNIX && length > sizeof(sa_family_t)) {
      found = fd;
    }
  }
  closedir(fds);
  return found;
}

// Forks a child, hands it the connection over a socket pair, and lets it run
// sleep(1) with the connection among its descriptors.
pid_t handConnectionToChild() {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    close(pair[0]);
    if (micwho::testing::receiveDescriptor(pair[1]) < 0) _exit(1);
    execlp("sleep", "sleep", "600", static_cast<char*>(nullptr));
    _exit(1);
  }
  close(pair[1]);
  if (!micwho::testing::sendDescriptor(pair[0], connectionDescriptor())) return -1;
  close(pair[0]);
  return child;
}

// Sends the connection to the process listening at path, which need not be
// related to this one.
bool passConnectionTo(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  // Found before the socket to the receiver, which carries a name too.
  const int connection = connectionDescriptor();
  const int over = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const bool sent = over >= 0 &&
                    connect(over, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                    micwho::testing::sendDescriptor(over, connection);
  if (over >= 0) close(over);
  return sent;
}

// Corks and uncorks the streams every 5 ms.
void toggle(pa_mainloop_api* api, pa_time_event* event, const timeval*, void* userdata) {
  static bool corked = true;
  corked = !corked;
  for (pa_stream* stream : static_cast<Session*>(userdata)->streams) {
    pa_operation* operation = pa_stream_cork(stream, corked ? 1 : 0, nullptr, nullptr);
    if (operation != nullptr) pa_operation_unref(operation);
  }
  timeval next{};
  api->time_restart(event, pa_timeval_add(pa_gettimeofday(&next), 5000));
}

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
    if (session.mode == "handoff") {
      const pid_t child = handConnectionToChild();
      if (child <= 0) {
        std::fprintf(stderr, "no child took the connection\n");
        std::exit(1);
      }
      std::printf("child %d\n", static_cast<int>(child));
    }
    if (session.mode == "pass" && !passConnectionTo(session.receiver)) {
      std::fprintf(stderr, "could not pass the connection to %s\n", session.receiver.c_str());
      std::exit(1);
    }
    if (session.mode == "bursts") {
      timeval now{};
      pa_mainloop_api* api = session.api;
      api->time_new(api, pa_timeval_add(pa_gettimeofday(&now), 5000), toggle, &session);
    }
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
  if (session.mode == "corked" || session.mode == "bursts") flags = PA_STREAM_START_CORKED;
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

// libpulse would take a closed connection for the server's going, and end
// the stream the other process still holds: the loop is left for good.
void letGo(pa_mainloop_api*, pa_signal_event*, int, void*) {
  const int connection = connectionDescriptor();
  const int nothing = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (connection < 0 || nothing < 0 || dup2(nothing, connection) < 0) {
    std::fprintf(stderr, "could not let go of the connection\n");
    std::exit(1);
  }
  close(nothing);
  std::printf("let go\n");
  std::fflush(stdout);
  for (;;) pause();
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
  const bool passing = argc == 4 && std::strcmp(argv[1], "pass") == 0;
  if (argc != 3 && !passing) {
    std::fprintf(stderr,
                 "usage: capture-stream record|twice|corked|peak|peak-44100|hidden|handoff|bursts "
                 "SOURCE\n       capture-stream pass SOURCE PATH\n");
    return 2;
  }
  Session session{argv[1], argv[2], passing ? argv[3] : "", {}, false, nullptr};
  if (session.mode == "hidden") prctl(PR_SET_DUMPABLE, 0);
  // A child that outlives its parent's test would hold the connection open.
  if (session.mode == "handoff") prctl(PR_SET_CHILD_SUBREAPER, 1);
  pa_mainloop* loop = pa_mainloop_new();
  session.api = pa_mainloop_get_api(loop);
  pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "capture-stream");
  pa_context_set_state_callback(context, onContextState, &session);
  pa_signal_init(pa_mainloop_get_api(loop));
  pa_signal_new(SIGUSR1, uncork, &session);
  if (session.mode == "handoff" || passing) pa_signal_new(SIGUSR2, letGo, &session);
  if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    std::fprintf(stderr, "connect: %s\n", pa_strerror(pa_context_errno(context)));
    return 1;
  }
  int result = 0;
  pa_mainloop_run(loop, &result);
  return result;
}
