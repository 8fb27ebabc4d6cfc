#pragma once

#include <pulse/subscribe.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "platform/pulse/event_relevance.h"
#include "platform/pulse/server_state.h"

namespace micwho::platform::pulse {

// Where a read of the server's state stands when the server tells of
// something. The server sends its answers and its events in the order it
// makes them, and takes up a read's requests after the changes it has told
// of: what it tells before the read's first answer is in that read's
// answers. What it tells after that answer, while the read goes on, may be
// missing from it, and is judged by what that read finds.
enum class ReadPhase {
  none,        // no read under way
  unanswered,  // a read's requests are out, none answered yet
  answered,    // a read is past its first answer
};

// A question to put to the server before a change can be judged.
struct Look {
  enum class At { stream, client };
  At at;
  std::uint32_t index;
  bool operator==(const Look&) const = default;
};

// What to do about what the server told.
struct Steps {
  // Hear every kind of event that may matter (kEventsThatMayMatter) until
  // the next report says what it rests on: a stream came or changed.
  bool hearAllThatMayMatter = false;
  std::vector<Look> looks;
  bool operator==(const Steps&) const = default;
};

// The watch's account of the server's changes between two reports: what the
// last report rested on, the streams glimpsed since the last read, what was
// told while a read went on, and whether anything since may change the
// report. It makes no calls: the connection tells it what arrived and where
// the read stood, and carries out the steps it answers.
class WatchBookkeeping {
 public:
  // Looks at streams between two reads are bounded: a client that makes and
  // ends streams without pause counts as a change once this many are held.
  static constexpr std::size_t kMostGlimpses = 256;

  // The server told of an event.
  Steps told(pa_subscription_event_type_t event, std::uint32_t index, ReadPhase phase);

  // The answer to a look at a stream: the stream as it is now, or absent
  // when it has gone already.
  void streamSeen(const std::optional<SourceOutputState>& now, ReadPhase phase);

  // The answer to a look at a client that came.
  void clientSeen(const ClientState& client, ReadPhase phase);

  // A change that needs no judging: a source beside the server told of one,
  // or a question could not be asked, which leaves the answer unknown.
  void noteChange() { changed_ = true; }

  // A read begins: from here on, changes told may not be in it.
  void readBegins();

  // The streams glimpsed since the last read, for the read's state to hold:
  // one that records for a moment between two reads still counts in it.
  std::vector<SourceOutputState> takeGlimpses() { return std::exchange(glimpsed_, {}); }

  // What the report of the last read rests on. What was told while that
  // read went on past its first answer is judged by it now.
  Steps setBasis(ReportBasis basis);
  const ReportBasis& basis() const { return basis_; }

  // Whether anything since the last read began may change the report.
  bool changed() const { return changed_; }
  // The change is being acted on: the next wait starts from none.
  void changeTaken() { changed_ = false; }

 private:
  void act(Relevance relevance, std::uint32_t index, Steps& steps);

  ReportBasis basis_;
  bool changed_ = false;
  std::vector<SourceOutputState> glimpsed_;
  std::vector<std::pair<pa_subscription_event_type_t, std::uint32_t>> toldDuringRead_;
  std::vector<SourceOutputState> glimpsedDuringRead_;
};

}  // namespace micwho::platform::pulse
