// A capture program for the sound card tests that a plain recorder cannot
// play: `pcm_hold DEVICE open` opens and prepares a capture device and never
// starts it; `pcm_hold DEVICE toggle` records, and each SIGUSR1 stops it
// (snd_pcm_drop) or starts it again, the device held open throughout. Each
// state it reaches is written as a line on standard output ("ready",
// "running", "stopped"); SIGTERM ends it.
#include <alsa/asoundlib.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

volatile std::sig_atomic_t toggles = 0;
volatile std::sig_atomic_t ending = 0;

void onToggle(int) { toggles = toggles + 1; }
void onEnd(int) { ending = 1; }

void say(const char* state) {
  std::printf("%s\n", state);
  std::fflush(stdout);
}

int fail(const char* step, int error) {
  std::fprintf(stderr, "pcm_hold: %s: %s\n", step, snd_strerror(error));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: pcm_hold DEVICE open|toggle\n");
    return 2;
  }
  struct sigaction action {};
  action.sa_handler = onToggle;  // no SA_RESTART: a read ends at once
  sigaction(SIGUSR1, &action, nullptr);
  action.sa_handler = onEnd;
  sigaction(SIGTERM, &action, nullptr);

  snd_pcm_t* pcm = nullptr;
  if (int e = snd_pcm_open(&pcm, argv[1], SND_PCM_STREAM_CAPTURE, 0); e < 0) return fail("open", e);
  if (int e = snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 2,
                                 48000, 1, 100000);
      e < 0) {
    return fail("set params", e);
  }
  if (std::strcmp(argv[2], "open") == 0) {
    say("ready");
    while (!ending) pause();
    snd_pcm_close(pcm);
    return 0;
  }

  std::array<std::int16_t, 2 * 480> frames{};
  int seen = 0;
  bool running = true;
  if (int e = snd_pcm_start(pcm); e < 0) return fail("start", e);
  say("running");
  while (!ending) {
    if (toggles != seen) {
      seen = toggles;
      running = !running;
      if (running) {
        snd_pcm_prepare(pcm);
        if (int e = snd_pcm_start(pcm); e < 0) return fail("start", e);
        say("running");
      } else {
        snd_pcm_drop(pcm);
        say("stopped");
      }
    }
    if (!running) {
      pause();
      continue;
    }
    const snd_pcm_sframes_t got = snd_pcm_readi(pcm, frames.data(), frames.size() / 2);
    if (got < 0 && got != -EINTR) snd_pcm_recover(pcm, static_cast<int>(got), 1);
  }
  snd_pcm_close(pcm);
  return 0;
}
