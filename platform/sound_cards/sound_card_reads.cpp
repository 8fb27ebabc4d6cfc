/*
 * Gathers from /proc which sound card substreams are open and which processes hold sound devices.
 * readSoundCards lists the cards and reads the status of their substreams, ownersAsProcesses turns
 * the owning threads into processes, and readSoundHolders goes through every process's open files.
 * They run in that order, because holders are matched to owners by process id. Things may vanish
 * between two reads, so an entry that cannot be read is mostly skipped.
 */
#include "platform/sound_cards/sound_card_reads.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <string>
#include <string_view>

#include "platform/linux/proc_paths.h"
#include "platform/linux/proc_processes.h"
#include "platform/linux/small_file.h"
#include "platform/number_text.h"

namespace micwho::platform {
namespace {

constexpr std::size_t kTextLimit = 16 * 1024;

// Calls `each` with every name in a folder but . and ..; false when it
// cannot be opened.
bool forEachName(const std::string& folder, const std::function<void(std::string_view)>& each) {
  const ProcDirectory directory(folder);
  if (!directory) return false;
  directory.forEachName([&](const char* name) {
    each(name);
    return true;
  });
  return true;
}

// "pcm3c" → 3 (capture); "sub2" → 2.
std::optional<int> numberBetween(std::string_view name, std::string_view prefix,
                                 std::string_view suffix) {
  // The length check comes first so that the subtractions cannot wrap and prefix and suffix cannot
  // overlap: "pcmc" has 4 characters against 3 + 1 and is refused for having no digits.
  if (name.size() <= prefix.size() + suffix.size() || name.substr(0, prefix.size()) != prefix ||
      name.substr(name.size() - suffix.size()) != suffix) {
    return std::nullopt;
  }
  const std::string_view digits =
      name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  return numberIn<int>(digits);
}

void readStream(int card, int device, bool capture, SoundCards& into) {
  const std::string folder = "/proc/asound/card" + std::to_string(card) + "/pcm" +
                             std::to_string(device) + (capture ? "c" : "p");
  forEachName(folder, [&](std::string_view name) {
    const std::optional<int> sub = numberBetween(name, "sub", "");
    if (!sub) return;
    const std::optional<std::string> status =
        readProcessText(folder + "/" + std::string(name) + "/status", kTextLimit);
    // A substream whose status cannot be read is left out rather than listed as closed.
    if (!status) return;
    into.substreams.push_back({card, device, *sub, capture, parseSubstreamStatus(*status)});
  });
}

std::optional<std::string> linkTarget(const std::string& path) {
  char target[256];
  const ssize_t length = ::readlink(path.c_str(), target, sizeof target);
  // readlink cuts a long target without telling, so a full buffer counts as a failure: at most 255
  // characters pass. The test for 0 or less must precede the cast, which would turn -1 into a huge
  // size.
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target) return std::nullopt;
  return std::string(target, static_cast<std::size_t>(length));
}

}  // namespace

std::optional<SoundCards> readSoundCards() {
  const std::optional<std::string> list = readProcessText("/proc/asound/cards", kTextLimit);
  if (!list) return std::nullopt;
  SoundCards cards;
  parseCardList(*list, cards);
  // readStream appends to cards.substreams while this loop walks cards.cards; it must not touch
  // the list of cards itself.
  for (const int card : cards.cards) {
    const bool loopback = std::find(cards.loopbackCards.begin(), cards.loopbackCards.end(), card) !=
                          cards.loopbackCards.end();
    forEachName("/proc/asound/card" + std::to_string(card), [&](std::string_view name) {
      if (const std::optional<int> device = numberBetween(name, "pcm", "c")) {
        readStream(card, *device, true, cards);
      } else if (const std::optional<int> played = numberBetween(name, "pcm", "p");
                 played && loopback) {
        readStream(card, *played, false, cards);
      }
    });
  }
  return cards;
}

// For example, a device opened by thread 1205 of process 1200 gets owner 1200, the id under which
// /proc lists the process.
void ownersAsProcesses(SoundCards& cards) {
  for (Substream& s : cards.substreams) {
    if (!s.status.open || s.status.owner <= 0) continue;
    const std::optional<std::string> status =
        readProcessText(procPath(s.status.owner, "status"), kTextLimit);
    // A thread that has gone leaves no process to report.
    s.status.owner = status ? threadGroupIn(*status) : 0;
  }
}

std::vector<SoundHolder> readSoundHolders(const std::vector<std::int32_t>& owners) {
  std::vector<SoundHolder> holders;
  for (const std::int32_t pid : listProcessIDs()) {
    SoundHolder holder;
    holder.pid = pid;
    const std::string folder = procPath(pid, "fd");
    holder.readable = forEachName(folder, [&](std::string_view fd) {
      if (const std::optional<std::string> target = linkTarget(folder + "/" + std::string(fd))) {
        noteSoundDevice(*target, holder);
      }
    });
    // A process that has gone is no owner; one whose table is closed to
    // micwho may be.
    const bool hidden = !holder.readable && (errno == EACCES || errno == EPERM);
    // Any process with a capture node open is kept. An owner is kept even without one, so that
    // cardRecorders can tell an owner with a closed table from one that no longer has the device
    // open.
    const bool owner = std::find(owners.begin(), owners.end(), pid) != owners.end();
    if (!holder.captureNodes.empty() || (owner && (holder.readable || hidden))) {
      holders.push_back(std::move(holder));
    }
  }
  return holders;
}

}  // namespace micwho::platform
