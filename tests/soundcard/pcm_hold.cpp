// Capture and playback programs for the sound card tests, steadier than a
// recorder under an emulator that may stall for seconds: a stream it starts
// never stops on an overrun or underrun (its stop threshold is the boundary).
//   pcm_hold open CAPTURE           opens and prepares a device, never starts it
//   pcm_hold toggle CAPTURE         records; each SIGUSR1 stops it (snd_pcm_drop)
//                                   or starts it again, the device held open
//   pcm_hold run CAPTURE [PLAYBACK] starts capturing, and playing into PLAYBACK
//                                   (as a program that sends the microphone on)
//   pcm_hold play PLAYBACK          starts playing
//   pcm_hold thread CAPTURE         starts capturing from a thread of its own,
//                                   which the kernel then names as the owner
// Each state it reaches is written as a line on standard output ("ready",
// "running", "stopped"); SIGTERM ends it.
#include <alsa/asoundlib.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <thread>

namespace {

volatile std::sig_atomic_t toggles = 0;
volatile std::sig_atomic_t ending = 0;

void onToggle(int) { toggles = toggles + 1; }
void onEnd(int) { ending = 1; }

void say(const char* state) {
  std::printf("%s\n", state);
  std::fflush(stdout);
}

[[noreturn]] void fail(const char* step, int error) {
  std::fprintf(stderr, "pcm_hold: %s: %s\n", step, snd_strerror(error));
  std::exit(1);
}

void check(int result, const char* step) {
  if (result < 0) fail(step, result);
}

snd_pcm_t* opened(const char* device, snd_pcm_stream_t stream) {
  snd_pcm_t* pcm = nullptr;
  check(snd_pcm_open(&pcm, device, stream, 0), "open");
  check(snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 2, 48000, 1,
                           500000),
        "set params");
  snd_pcm_sw_params_t* sw = nullptr;
  snd_pcm_sw_params_alloca(&sw);
  check(snd_pcm_sw_params_current(pcm, sw), "sw params");
  snd_pcm_uframes_t boundary = 0;
  check(snd_pcm_sw_params_get_boundary(sw, &boundary), "boundary");
  check(snd_pcm_sw_params_set_stop_threshold(pcm, sw, boundary), "stop threshold");
  check(snd_pcm_sw_params(pcm, sw), "set sw params");
  return pcm;
}

void start(snd_pcm_t* pcm) {
  if (snd_pcm_stream(pcm) == SND_PCM_STREAM_PLAYBACK) {
    std::array<std::int16_t, 2 * 4800> silence{};
    check(static_cast<int>(snd_pcm_writei(pcm, silence.data(), silence.size() / 2)), "write");
  }
  check(snd_pcm_start(pcm), "start");
}

void waitForEnd() {
  while (!ending) pause();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: pcm_hold open|toggle|run|play DEVICE [PLAYBACK]\n");
    return 2;
  }
  struct sigaction action {};
  action.sa_handler = onToggle;  // no SA_RESTART: a wait ends at once
  sigaction(SIGUSR1, &action, nullptr);
  action.sa_handler = onEnd;
  sigaction(SIGTERM, &action, nullptr);

  const std::string_view mode = argv[1];
  if (mode == "play") {
    snd_pcm_t* pcm = opened(argv[2], SND_PCM_STREAM_PLAYBACK);
    start(pcm);
    say("running");
    waitForEnd();
    return 0;
  }
  if (mode == "thread") {
    std::thread([device = argv[2]] {
      sigset_t all;
      sigfillset(&all);
      pthread_sigmask(SIG_BLOCK, &all, nullptr);  // the signals are the main thread's
      start(opened(device, SND_PCM_STREAM_CAPTURE));
      say("running");
      for (;;) pause();
    }).detach();
    waitForEnd();
    return 0;
  }
  snd_pcm_t* pcm = opened(argv[2], SND_PCM_STREAM_CAPTURE);
  if (mode == "open") {
    say("ready");
    waitForEnd();
    return 0;
  }
  if (mode == "run") {
    if (argc > 3) start(opened(argv[3], SND_PCM_STREAM_PLAYBACK));
    start(pcm);
    say("running");
    waitForEnd();
    return 0;
  }
  bool running = true;
  int seen = 0;
  start(pcm);
  say("running");
  while (!ending) {
    pause();
    if (toggles == seen) continue;
    seen = toggles;
    running = !running;
    if (running) {
      check(snd_pcm_prepare(pcm), "prepare");
      start(pcm);
      say("running");
    } else {
      check(snd_pcm_drop(pcm), "drop");
      say("stopped");
    }
  }
  return 0;
}
