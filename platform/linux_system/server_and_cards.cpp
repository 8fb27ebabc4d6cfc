#include "platform/linux_system/server_and_cards.h"

#include <algorithm>

#include "platform/sound_cards/sound_card_reads.h"

namespace micwho::platform::linux_system {
namespace {

// While a capture node is open, its substreams' states are read this often.
// Only their states are read, and only a change brings a scan.
constexpr double kStatusSeconds = 0.25;

// The open capture substreams that a process other than `servers` opened.
bool anyCaptureOpenBesides(const std::optional<SoundCards>& cards,
                           const std::vector<std::int32_t>& servers) {
  return cards &&
         std::any_of(cards->substreams.begin(), cards->substreams.end(), [&](const Substream& s) {
           return s.capture && s.status.open &&
                  std::find(servers.begin(), servers.end(), s.status.owner) == servers.end();
         });
}

}  // namespace

ServerAndCards::ServerAndCards(AnsweringServer& server, EndSignals& end)
    : server_(server), end_(end) {
  server_.hearAlso({[this] { return opens_.descriptor(); }, [this] { return opens_.heard(); }});
}

std::vector<CapturingProcess> ServerAndCards::capturingProcesses() {
  std::vector<CapturingProcess> processes;
  try {
    processes = server_.capturingProcesses();
    serverAnswered_ = true;
    cards_ = readSoundCards();
  } catch (const pulse::SoundServerError& error) {
    serverAnswered_ = false;
    if (!error.nothingListens()) throw;
    cards_ = readSoundCards();
    if (!cards_) throw;
  }
  // A capture that started before the watch listened is in a second read.
  if (cards_ && end_.watching() && !opens_.listening() && opens_.listen()) {
    cards_ = readSoundCards();
  }
  if (cards_) ownersAsProcesses(*cards_);
  servers_.clear();
  if (serverAnswered_ && anyCaptureOpenBesides(cards_, servers_)) {
    servers_ = server_.serverProcesses();
  }
  if (!cards_ || !anyCaptureRuns(*cards_)) return processes;

  std::vector<std::int32_t> owners;
  for (const Substream& s : cards_->substreams) {
    if (s.status.running && s.status.owner > 0) owners.push_back(s.status.owner);
  }
  std::vector<std::int32_t> known;
  for (const CapturingProcess& process : processes) known.push_back(process.pid);
  for (const std::int32_t pid : cardRecorders(*cards_, readSoundHolders(owners), servers_, known)) {
    // The server's entry knows more of the process as an application.
    if (std::find(known.begin(), known.end(), pid) == known.end()) {
      processes.push_back({pid, std::nullopt});
    }
  }
  return processes;
}

bool ServerAndCards::hearsChanges() {
  const bool cardsHeard = !cards_ || opens_.listening();
  if (!serverAnswered_) return cardsHeard && end_.hearsParentExit();
  return cardsHeard && server_.hearsChanges();
}

// Whether the capture substreams stand otherwise than the last answer read.
bool ServerAndCards::cardsChanged() {
  std::optional<SoundCards> now = readSoundCards();
  if (now) ownersAsProcesses(*now);
  const auto captures = [](const std::optional<SoundCards>& cards) {
    std::vector<Substream> found;
    if (cards) {
      std::copy_if(cards->substreams.begin(), cards->substreams.end(), std::back_inserter(found),
                   [](const Substream& s) { return s.capture; });
    }
    return found;
  };
  return captures(now) != captures(cards_);
}

Wake ServerAndCards::waitOnce(double seconds) {
  if (serverAnswered_) return server_.waitForChange(seconds);
  std::vector<pollfd> opens;
  if (opens_.listening()) opens.push_back({opens_.descriptor(), POLLIN, 0});
  for (const double until = steadySeconds() + seconds;;) {
    const Wake wake = pollUntil(opens, until - steadySeconds(), end_);
    if (wake != Wake::changed || opens_.heard()) return wake;
  }
}

// A program may stop and start again while it holds its device open, which
// the device node does not tell. The server's own substream is left to it:
// it tells of its clients, and a dsnoop client beside it opens the node.
bool ServerAndCards::statesWorthReading() const { return anyCaptureOpenBesides(cards_, servers_); }

Wake ServerAndCards::waitForChange(double seconds) {
  if (!statesWorthReading()) return waitOnce(seconds);
  for (const double until = steadySeconds() + seconds;;) {
    const double left = until - steadySeconds();
    const Wake wake = waitOnce(std::min(left, kStatusSeconds));
    if (wake != Wake::timedOut) return wake;
    if (cardsChanged()) return Wake::changed;
    if (left <= kStatusSeconds) return Wake::timedOut;
  }
}

}  // namespace micwho::platform::linux_system
