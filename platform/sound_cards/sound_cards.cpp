/*
 * Parses the kernel's texts about sound cards and processes, and works out which processes record
 * from the cards directly. The parsers take text and open no files. cardRecorders joins their
 * results: running captures name an owner, and the holders tell which device nodes that process
 * and others have open. A loopback card's capture counts only when a recorder plays into it.
 * Owners must already be process ids, since holders are looked up by pid.
 */
#include "platform/sound_cards/sound_cards.h"

#include <algorithm>
#include <set>

#include "platform/number_text.h"

namespace micwho::platform {
namespace {

// Takes the digits off the front of the text, so the caller goes on with what follows them and can
// require that nothing does.
std::optional<int> numberAt(std::string_view& text) { return numberIn<int>(takeDigits(text)); }

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool consume(std::string_view& text, std::string_view prefix) {
  if (text.substr(0, prefix.size()) != prefix) return false;
  text.remove_prefix(prefix.size());
  return true;
}

bool contains(const std::vector<std::int32_t>& pids, std::int32_t pid) {
  return std::find(pids.begin(), pids.end(), pid) != pids.end();
}

const SoundHolder* holderOf(const std::vector<SoundHolder>& holders, std::int32_t pid) {
  const auto found = std::find_if(holders.begin(), holders.end(),
                                  [&](const SoundHolder& h) { return h.pid == pid; });
  return found != holders.end() ? &*found : nullptr;
}

bool holds(const SoundHolder& holder, const PcmNode& node) {
  return std::find(holder.captureNodes.begin(), holder.captureNodes.end(), node) !=
         holder.captureNodes.end();
}

// snd-aloop joins its two devices crosswise: what is played into device 0's
// subdevice N is captured from device 1's subdevice N, and the other way.
const Substream* loopbackFeed(const SoundCards& cards, const Substream& capture) {
  const auto feed = std::find_if(cards.substreams.begin(), cards.substreams.end(), [&](auto& s) {
    // Device 0 pairs with 1 and 1 with 0; any higher device gives a negative number and finds no
    // feed.
    return !s.capture && s.card == capture.card && s.device == 1 - capture.device &&
           s.subdevice == capture.subdevice;
  });
  return feed != cards.substreams.end() ? &*feed : nullptr;
}

}  // namespace

SubstreamStatus parseSubstreamStatus(std::string_view text) {
  SubstreamStatus status;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // The last line may lack a newline. npos + 1 would wrap to 0 and remove nothing, and the loop
    // would never end.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    const std::size_t colon = line.find(':');
    // The status of a closed substream is a lone word without a colon, so it sets nothing here;
    // open rests on a state line being there.
    if (colon == std::string_view::npos) continue;
    const std::string_view key = trimmed(line.substr(0, colon));
    std::string_view value = trimmed(line.substr(colon + 1));
    if (key == "state") {
      status.open = true;
      status.running = value == "RUNNING" || value == "DRAINING";
    } else if (key == "owner_pid") {
      if (const std::optional<int> pid = numberAt(value); pid && value.empty()) status.owner = *pid;
    }
  }
  return status;
}

void parseCardList(std::string_view text, SoundCards& into) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = trimmed(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    const std::optional<int> card = numberAt(line);
    // A card's entry looks like "1 [Loopback       ]: Loopback - Loopback 1". The second line of
    // an entry, which describes the card, has no number followed by a bracket and is passed over.
    if (!card || !consume(line, " [")) continue;
    const std::size_t close = line.find("]: ");
    if (close == std::string_view::npos) continue;
    line.remove_prefix(close + 3);
    into.cards.push_back(*card);
    // Compares the driver's name, which stands before the dash, and not the id in brackets, which
    // can be set by the user.
    if (line.substr(0, line.find(" - ")) == "Loopback") into.loopbackCards.push_back(*card);
  }
}

std::optional<PcmNode> parsePcmNode(std::string_view path) {
  if (!consume(path, "/dev/snd/pcmC")) return std::nullopt;
  PcmNode node;
  const std::optional<int> card = numberAt(path);
  if (!card || !consume(path, "D")) return std::nullopt;
  const std::optional<int> device = numberAt(path);
  // What is left must be exactly one letter, so a path with anything after it is no node.
  if (!device || (path != "c" && path != "p")) return std::nullopt;
  node.card = *card;
  node.device = *device;
  node.capture = path == "c";
  return node;
}

void noteSoundDevice(std::string_view target, SoundHolder& holder) {
  // A playback node matches neither branch and is ignored. A node open through two descriptors is
  // noted twice, which does no harm to a search.
  if (const std::optional<PcmNode> node = parsePcmNode(target); node && node->capture) {
    holder.captureNodes.push_back(*node);
  } else if (isTimerNode(target)) {
    holder.holdsTimer = true;
  }
}

// "Tgid:\t1200" gives 1200. A missing line, or one with more than a number in it, gives 0, which
// stands for no process.
std::int32_t threadGroupIn(std::string_view status) {
  for (std::size_t at = 0; at < status.size();) {
    const std::size_t end = std::min(status.find('\n', at), status.size());
    std::string_view line = status.substr(at, end - at);
    at = end + 1;
    if (!consume(line, "Tgid:")) continue;
    line = trimmed(line);
    const std::optional<int> pid = numberAt(line);
    return pid && line.empty() ? *pid : 0;
  }
  return 0;
}

bool isTimerNode(std::string_view path) { return path == "/dev/snd/timer"; }

bool anyCaptureRuns(const SoundCards& cards) {
  return std::any_of(cards.substreams.begin(), cards.substreams.end(),
                     [](const Substream& s) { return s.capture && s.status.running; });
}

// Works in rounds until no further capture counts. Say process 500 records card 0 and plays into a
// loopback that process 600 captures. Round one counts card 0 and finds 500, but the loopback was
// tried before that and waits. Round two counts it, since its feed's owner now records, and finds
// 600. Round three adds nothing and ends the loop. A capture never leaves counted, so the rounds
// are bounded by the number of substreams.
std::vector<std::int32_t> cardRecorders(const SoundCards& cards,
                                        const std::vector<SoundHolder>& holders,
                                        const std::vector<std::int32_t>& servers,
                                        const std::vector<std::int32_t>& known) {
  std::set<std::int32_t> recorders;
  std::vector<const Substream*> counted;  // the running captures that carry a microphone
  std::vector<const Substream*> uncounted;
  const auto records = [&](std::int32_t pid) {
    return recorders.count(pid) != 0 || contains(known, pid);
  };
  const auto onNode = [](const std::vector<const Substream*>& substreams, const PcmNode& node) {
    return std::any_of(substreams.begin(), substreams.end(), [&](const Substream* s) {
      return s->card == node.card && s->device == node.device;
    });
  };
  const auto owns = [](const std::vector<const Substream*>& substreams, std::int32_t pid) {
    return std::any_of(substreams.begin(), substreams.end(),
                       [&](const Substream* s) { return s->status.owner == pid; });
  };
  // Each round may let a loopback count whose player the last one found.
  for (bool grew = true; grew;) {
    grew = false;
    uncounted.clear();
    for (const Substream& s : cards.substreams) {
      // Captures are told apart by address, which holds because cards does not change during the
      // call.
      if (!s.capture || !s.status.running ||
          std::find(counted.begin(), counted.end(), &s) != counted.end()) {
        continue;
      }
      const bool loopback = std::find(cards.loopbackCards.begin(), cards.loopbackCards.end(),
                                      s.card) != cards.loopbackCards.end();
      const Substream* feed = loopback ? loopbackFeed(cards, s) : nullptr;
      // Without a running feed a loopback carries nothing, and a feed from a process that does not
      // record carries no microphone. Both are tried again next round.
      if (loopback && (feed == nullptr || !feed->status.running || !records(feed->status.owner))) {
        uncounted.push_back(&s);
        continue;
      }
      counted.push_back(&s);
      grew = true;
    }
    for (const Substream* s : counted) {
      // An owner whose table could be read must still have the node open; one whose table is
      // closed is taken at the kernel's word. An owner not among the holders is dropped.
      const SoundHolder* owner = s->status.owner > 0 ? holderOf(holders, s->status.owner) : nullptr;
      if (owner != nullptr && (!owner->readable || holds(*owner, {s->card, s->device, true}))) {
        recorders.insert(owner->pid);
      }
    }
    // A process that owns a capture that does not count is no dsnoop client
    // of one that does.
    for (const SoundHolder& holder : holders) {
      // A capture names one owner, though dsnoop lets several processes share it. The others show
      // by having both the timer and the capture node open.
      if (!holder.holdsTimer || owns(uncounted, holder.pid)) continue;
      for (const PcmNode& node : holder.captureNodes) {
        if (onNode(counted, node)) recorders.insert(holder.pid);
      }
    }
    // Removed before the next round asks who records, so a server playing into a loopback does not
    // make it count unless it is in known.
    for (const std::int32_t server : servers) recorders.erase(server);
  }
  return {recorders.begin(), recorders.end()};
}

}  // namespace micwho::platform
