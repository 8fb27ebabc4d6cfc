#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace micwho::platform {

// ALSA's pcm devices as the kernel tells of them under /proc/asound and in
// the processes' fd tables, and which processes they show recording. Plain
// data, read by sound_card_reads.h.

struct SubstreamStatus {
  bool open = false;     // not "closed"
  bool running = false;  // RUNNING or DRAINING: audio moves
  std::int32_t owner =
      0;  // the process that opened it, as micwho's pid namespace sees it; 0 unknown
  friend bool operator==(const SubstreamStatus&, const SubstreamStatus&) = default;
};

struct Substream {
  int card = 0;
  int device = 0;
  int subdevice = 0;
  bool capture = true;  // else playback (read only on loopback cards)
  SubstreamStatus status;
  friend bool operator==(const Substream&, const Substream&) = default;
};

struct SoundCards {
  std::vector<int> cards;          // every card the kernel lists
  std::vector<int> loopbackCards;  // those of snd-aloop
  std::vector<Substream> substreams;
  friend bool operator==(const SoundCards&, const SoundCards&) = default;
};

// A pcm device node: /dev/snd/pcmC<card>D<device><c|p>.
struct PcmNode {
  int card = 0;
  int device = 0;
  bool capture = false;
  friend bool operator==(const PcmNode&, const PcmNode&) = default;
};

// What a process's fd table holds of the sound devices.
struct SoundHolder {
  std::int32_t pid = 0;
  bool readable = true;  // false: its fd table could not be read (another user's)
  std::vector<PcmNode> captureNodes;
  bool holdsTimer = false;  // /dev/snd/timer
};

// "state: RUNNING\nowner_pid   : 42\n..." or "closed\n".
SubstreamStatus parseSubstreamStatus(std::string_view text);

// /proc/asound/cards: " 0 [Dummy   ]: Dummy - Dummy\n      Dummy 1\n". The
// cards' numbers, and those whose driver is snd-aloop's ("Loopback").
void parseCardList(std::string_view text, SoundCards& into);

// The target of a /proc/<pid>/fd link.
std::optional<PcmNode> parsePcmNode(std::string_view path);
bool isTimerNode(std::string_view path);

// Notes what an fd link's target is of the sound devices: a capture node,
// or the timer. A playback node (a dmix player's) is neither.
void noteSoundDevice(std::string_view target, SoundHolder& holder);

// The process a thread belongs to, from its /proc/<tid>/status ("Tgid:");
// 0 when not told. A substream's owner is the thread that opened it.
std::int32_t threadGroupIn(std::string_view status);

// Whether any capture substream runs: only then are fd tables worth reading.
bool anyCaptureRuns(const SoundCards& cards);

// The processes that record from a card, in increasing pid order:
// - the owner of a running capture substream, while it holds that device
//   node (or its fd table cannot be read): a dsnoop client that opened the
//   substream first and has since closed it records no more;
// - any other process holding that device node beside an ALSA timer: every
//   dsnoop client opens a timer to be woken by the shared stream, and
//   dsnoop's helper process, which only keeps the device for them, holds
//   none; neither does a program that opened another subdevice and never
//   started it;
// - never a sound server's own process (`servers`): its clients are what it
//   reports;
// - on a loopback card, a capture carries only what is played into its other
//   side, and counts only while the process that plays it records (`known`:
//   what the server reports; chains of loopbacks are followed).
// `holders` lists every process that holds a capture node, and each owner.
std::vector<std::int32_t> cardRecorders(const SoundCards& cards,
                                        const std::vector<SoundHolder>& holders,
                                        const std::vector<std::int32_t>& servers,
                                        const std::vector<std::int32_t>& known);

}  // namespace micwho::platform
