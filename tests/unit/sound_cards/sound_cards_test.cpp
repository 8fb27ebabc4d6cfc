/*
 * Checks how the recorders of ALSA sound cards are worked out from kernel texts and from the
 * device nodes that processes hold open. The first tests parse the raw pieces: substream status,
 * thread status, card list and node paths. cardRecorders() then joins them, matching substream
 * owners with holders of capture nodes and following sound through loopback cards. The last tests
 * fill holders from fd targets and read real fd tables in a forked child.
 */
#include "platform/sound_cards/sound_cards.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/sound_cards/sound_card_reads.h"

namespace micwho::platform {
namespace {

// As the kernel writes them (sound/core/pcm.c).
TEST(SoundCards, ASubstreamsStatus) {
  // The expected triple is open, running, owner pid. RUNNING and DRAINING count as running;
  // PREPARED, SETUP and XRUN are open only. A pid must parse whole, so 12x gives 0 and not 12.
  struct Case {
    const char* text;
    SubstreamStatus status;
  };
  const std::vector<Case> cases = {
      {"closed\n", {false, false, 0}},
      {"state: RUNNING\nowner_pid   : 4242\ntrigger_time: 12.5\n-----\nhw_ptr      : 10\n",
       {true, true, 4242}},
      {"state: DRAINING\nowner_pid   : 7\n", {true, true, 7}},
      {"state: PREPARED\nowner_pid   : 7\n", {true, false, 7}},
      {"state: SETUP\nowner_pid   : 7\n", {true, false, 7}},
      {"state: XRUN\nowner_pid   : 7\n", {true, false, 7}},
      // An owner outside micwho's pid namespace reads 0.
      {"state: RUNNING\nowner_pid   : 0\n", {true, true, 0}},
      {"state: RUNNING\nowner_pid   : 12x\n", {true, true, 0}},
      {"", {false, false, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(parseSubstreamStatus(c.text), c.status) << c.text;
}

// Thread 815 belongs to process 812, the Tgid value. The key must start a line, so a process named
// `Tgid: 9` does not pass for group 9. 0 is the answer for not found or not a number.
TEST(SoundCards, TheProcessOfAThread) {
  EXPECT_EQ(threadGroupIn("Name:\tpulseaudio\nUmask:\t0022\nState:\tS (sleeping)\nTgid:\t812\n"
                          "Ngid:\t0\nPid:\t815\nPPid:\t1\n"),
            812);
  EXPECT_EQ(threadGroupIn("Name:\tTgid: 9\nPid:\t815\n"), 0);
  EXPECT_EQ(threadGroupIn("Tgid:\t81x\n"), 0);
  EXPECT_EQ(threadGroupIn(""), 0);
}

// Cards keep the order of the text, 0, 1, 10, 2, and the indented second line of an entry adds
// none. The driver is the word between the colon and the dash: USB-Audio for card 2, which
// therefore stays out of loopbackCards.
TEST(SoundCards, TheCardListNamesLoopbackCardsByTheirDriver) {
  SoundCards cards;
  parseCardList(
      " 0 [Dummy          ]: Dummy - Dummy\n                      Dummy 1\n"
      " 1 [Loopback       ]: Loopback - Loopback\n                      Loopback 1\n"
      "10 [PCH            ]: HDA-Intel - HDA Intel PCH\n"
      "                      HDA Intel PCH at 0xf7f10000 irq 33\n"
      // Its id, not its driver, is Loopback.
      " 2 [Loopback_1     ]: USB-Audio - Loopback\n",
      cards);
  EXPECT_EQ(cards.cards, (std::vector<int>{0, 1, 10, 2}));
  EXPECT_EQ(cards.loopbackCards, std::vector<int>{1});
  SoundCards none;
  parseCardList("--- no soundcards ---\n", none);
  EXPECT_TRUE(none.cards.empty());
}

// The last letter gives the direction, c for capture (true) and p for playback (false). The whole
// path must match, so a leading /tmp, a missing letter or one too many gives no node.
TEST(SoundCards, DeviceNodes) {
  EXPECT_EQ(parsePcmNode("/dev/snd/pcmC0D0c"), (PcmNode{0, 0, true}));
  EXPECT_EQ(parsePcmNode("/dev/snd/pcmC12D3p"), (PcmNode{12, 3, false}));
  for (const char* other : {"/dev/snd/controlC0", "/dev/snd/timer", "/dev/snd/pcmC0D0",
                            "/dev/snd/pcmC0D0cx", "/tmp/dev/snd/pcmC0D0c", "socket:[123]"}) {
    EXPECT_FALSE(parsePcmNode(other)) << other;
  }
  EXPECT_TRUE(isTimerNode("/dev/snd/timer"));
}

Substream capture(int card, int device, int sub, std::int32_t owner, bool running = true) {
  return {card, device, sub, true, {true, running, owner}};
}
Substream playback(int card, int device, int sub, std::int32_t owner) {
  return {card, device, sub, false, {true, true, owner}};
}
SoundHolder holder(std::int32_t pid, std::vector<PcmNode> nodes, bool timer = false) {
  return {pid, true, std::move(nodes), timer};
}
constexpr PcmNode kDummy{0, 0, true};

// Card 0 a microphone, card 1 a loopback.
TEST(SoundCards, WhoRecordsFromACard) {
  // `servers` are pids whose own hold is left out of the answer. `known` are pids that count as
  // recording when they feed a loopback, without being listed for it: 30 makes 10 a recorder but
  // is not named. `recorders` is in ascending order.
  struct Case {
    const char* name;
    std::vector<Substream> substreams;
    std::vector<SoundHolder> holders;
    std::vector<std::int32_t> servers;
    std::vector<std::int32_t> known;
    std::vector<std::int32_t> recorders;
  };
  // An owner counts if it still holds the capture node or if its fd table cannot be read. Another
  // holder of the node counts only if it has the timer too: with owner 10 holding nothing any
  // more, 12 is a dsnoop client, while 11, without a timer, is the helper.
  const std::vector<Case> cases = {
      {"a running capture's owner", {capture(0, 0, 0, 10)}, {holder(10, {kDummy})}, {}, {}, {10}},
      {"prepared, never started",
       {capture(0, 0, 0, 10, false)},
       {holder(10, {kDummy})},
       {},
       {},
       {}},
      {"an owner that has gone", {capture(0, 0, 0, 10)}, {}, {}, {}, {}},
      {"an owner that closed the device, its dsnoop helper keeping it",
       {capture(0, 0, 0, 10)},
       {holder(10, {}), holder(11, {kDummy}), holder(12, {kDummy}, true)},
       {},
       {},
       {12}},
      {"an owner whose fd table is closed to micwho",
       {capture(0, 0, 0, 10)},
       {{10, false, {}, false}},
       {},
       {},
       {10}},
      {"two dsnoop clients and the helper",
       {capture(0, 0, 0, 10)},
       {holder(10, {kDummy}, true), holder(11, {kDummy}), holder(12, {kDummy}, true)},
       {},
       {},
       {10, 12}},
      {"another subdevice opened, never started",
       {capture(0, 0, 0, 10), capture(0, 0, 1, 20, false)},
       {holder(10, {kDummy}), holder(20, {kDummy})},
       {},
       {},
       {10}},
      {"the server's own hold, beside a direct recorder",
       {capture(0, 0, 0, 5), capture(0, 0, 1, 10)},
       {holder(5, {kDummy}, true), holder(10, {kDummy})},
       {5},
       {},
       {10}},
      {"a loopback fed by nothing that records",
       {capture(1, 1, 0, 10), playback(1, 0, 0, 20)},
       {holder(10, {{1, 1, true}}, true), holder(20, {})},
       {},
       {},
       {}},
      {"a loopback fed by a recorder of the microphone",
       {capture(0, 0, 0, 20), playback(1, 0, 0, 20), capture(1, 1, 0, 10)},
       {holder(20, {kDummy}), holder(10, {{1, 1, true}})},
       {},
       {},
       {10, 20}},
      {"a loopback fed crosswise, from device 1 into device 0's capture",
       {playback(1, 1, 2, 30), capture(1, 0, 2, 10)},
       {holder(10, {{1, 0, true}})},
       {},
       {30},
       {10}},
      {"a chain of loopbacks, listed last to first",
       {capture(1, 0, 1, 11), playback(1, 1, 1, 10), capture(1, 1, 0, 10), playback(1, 0, 0, 20),
        capture(0, 0, 0, 20)},
       {holder(20, {kDummy}), holder(10, {{1, 1, true}}), holder(11, {{1, 0, true}})},
       {},
       {},
       {10, 11, 20}},
      {"a loopback the server plays into",
       {playback(1, 0, 0, 5), capture(1, 1, 0, 10)},
       {holder(10, {{1, 1, true}})},
       {5},
       {},
       {}},
      {"a recorder of a silent loopback beside a dsnoop client of a counted one",
       {capture(0, 0, 0, 20), playback(1, 0, 0, 20), capture(1, 1, 0, 10), capture(1, 1, 1, 30),
        playback(1, 0, 1, 40)},
       {holder(20, {kDummy}), holder(10, {{1, 1, true}}), holder(30, {{1, 1, true}}, true)},
       {},
       {},
       {10, 20}},
  };
  // What is played into one loopback device comes out of the other device's capture at the same
  // subdevice. In the chain, 20 records card 0 and plays into device 0, subdevice 0; 10 captures
  // that on device 1 and plays into subdevice 1; 11 captures it on device 0. Listed last to first,
  // a single pass in list order would find only 20.
  for (const Case& c : cases) {
    SoundCards cards;
    cards.cards = {0, 1};
    cards.loopbackCards = {1};
    cards.substreams = c.substreams;
    // In the last row 30 has the timer and the same node as the counted 10, but it owns a
    // subdevice of its own, fed by 40, who records nothing. It must not be taken for a dsnoop
    // client of 10's capture.
    EXPECT_EQ(cardRecorders(cards, c.holders, c.servers, c.known), c.recorders) << c.name;
  }
}

// A dsnoop client holds the capture node and the timer that wakes it; a
// dmix player holds a timer too, beside a playback node of the same device.
TEST(SoundCards, WhatAnFdTableHoldsOfTheSoundDevices) {
  const auto holderOf = [](std::int32_t pid, std::vector<const char*> targets) {
    SoundHolder holder{pid, true, {}, false};
    for (const char* target : targets) noteSoundDevice(target, holder);
    return holder;
  };
  const SoundHolder dsnoop = holderOf(11, {"/dev/snd/timer", "/dev/snd/pcmC0D0c", "/dev/null"});
  EXPECT_EQ(dsnoop.captureNodes, std::vector<PcmNode>{kDummy});
  EXPECT_TRUE(dsnoop.holdsTimer);
  const SoundHolder dmix = holderOf(12, {"/dev/snd/pcmC0D0p", "/dev/snd/timer"});
  EXPECT_TRUE(dmix.captureNodes.empty());
  EXPECT_TRUE(dmix.holdsTimer);
  EXPECT_FALSE(holderOf(13, {"/dev/snd/pcmC0D0c", "/dev/snd/controlC0"}).holdsTimer);

  SoundCards cards;
  cards.cards = {0};
  cards.substreams = {capture(0, 0, 0, 10)};
  // 10 owns the running capture and 11 shares it. 12 has a timer but no capture node, so a dmix
  // player is not reported as recording.
  EXPECT_EQ(cardRecorders(cards, {holder(10, {kDummy}, true), dsnoop, dmix}, {}, {}),
            (std::vector<std::int32_t>{10, 11}));
}

// Run in a child that micwho's own user may not look into from: the parent
// when the test runs as root (the child gives up root), else init where it
// is another user's.
TEST(SoundCards, AnOwnerWhoseFdTableIsClosedToMicwhoIsStillAHolder) {
  const pid_t parent = ::getpid();
  const bool root = ::geteuid() == 0;
  const pid_t hidden = root ? parent : 1;
  if (!root && ::access("/proc/1/fd", R_OK) == 0) GTEST_SKIP() << "init's fd table is readable";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child answers through its exit status, since a failed EXPECT in it would not reach the
  // parent. It leaves by _exit() so that it runs no exit handlers and flushes no buffers copied
  // from the parent.
  if (child == 0) {
    // The group goes first, because after setuid() the process may no longer change it. Status 2
    // tells a failure to give up root from the 1 of a failed check.
    if (root && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
    const pid_t self = ::getpid();
    const std::vector<SoundHolder> holders = readSoundHolders({hidden, self});
    const auto find = [&](pid_t pid) {
      return std::find_if(holders.begin(), holders.end(),
                          [&](const SoundHolder& h) { return h.pid == pid; });
    };
    const bool hiddenKept = find(hidden) != holders.end() && !find(hidden)->readable;
    const bool selfKept = find(self) != holders.end() && find(self)->readable;
    // Else only holders of a capture node are listed.
    const bool othersHold = std::all_of(holders.begin(), holders.end(), [&](const SoundHolder& h) {
      return h.pid == hidden || h.pid == self || !h.captureNodes.empty();
    });
    ::_exit(hiddenKept && selfKept && othersHold ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

}  // namespace
}  // namespace micwho::platform
