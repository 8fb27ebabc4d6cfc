/*
 * Keeps track of whether anything the server told may change the last report. told passes events
 * to act, which marks a change or asks for a look, and the answers to looks return through
 * streamSeen and clientSeen. What arrives past a read's first answer is held back, and setBasis
 * judges it against the new basis. readBegins must come before that, since it empties both held
 * lists.
 */
#include "platform/pulse/watch_bookkeeping.h"

namespace micwho::platform::pulse {

Steps WatchBookkeeping::told(pa_subscription_event_type_t event, std::uint32_t index,
                             ReadPhase phase) {
  Steps steps;
  if (phase == ReadPhase::unanswered) return steps;
  const Relevance relevance = relevanceOf(event, index, basis_);
  // A stream is looked at at once all the same: it may be gone by the time
  // the read ends.
  if (phase == ReadPhase::answered && relevance != Relevance::lookFirst) {
    if (toldDuringRead_.size() < kMostGlimpses) {
      toldDuringRead_.emplace_back(event, index);
    } else {
      // With 256 events held, a further one is not stored but counted as a change, so nothing told
      // is lost silently.
      changed_ = true;
    }
    return steps;
  }
  act(relevance, index, steps);
  return steps;
}

void WatchBookkeeping::act(Relevance relevance, std::uint32_t index, Steps& steps) {
  switch (relevance) {
    case Relevance::none: return;
    case Relevance::change: changed_ = true; return;
    case Relevance::lookAtClient: steps.looks.push_back({Look::At::client, index}); return;
    case Relevance::lookFirst: break;
  }
  // The wider hearing goes out before any request the scan makes, so the
  // server tells of all that happens after it.
  steps.hearAllThatMayMatter = true;
  if (glimpsed_.size() >= kMostGlimpses) {
    changed_ = true;
    return;
  }
  steps.looks.push_back({Look::At::stream, index});
}

void WatchBookkeeping::streamSeen(const std::optional<SourceOutputState>& now, ReadPhase phase) {
  // Kept before the phase is looked at, so takeGlimpses hands it out whatever the read's phase
  // was.
  if (now) glimpsed_.push_back(*now);
  if (phase == ReadPhase::unanswered) return;
  if (!now) {
    // A stream that has gone can no longer be judged, so it counts as a change.
    changed_ = true;
  } else if (phase == ReadPhase::answered) {
    glimpsedDuringRead_.push_back(*now);
  } else if (streamMatters(now->index, now, basis_)) {
    changed_ = true;
  }
}

void WatchBookkeeping::clientSeen(const ClientState& client, ReadPhase phase) {
  if (phase == ReadPhase::unanswered) return;
  if (clientMayOpenGraph(client, basis_)) changed_ = true;
}

void WatchBookkeeping::readBegins() {
  changed_ = false;
  toldDuringRead_.clear();
  glimpsedDuringRead_.clear();
}

Steps WatchBookkeeping::setBasis(ReportBasis basis) {
  // The new basis must be in place before the replay below, which judges by basis_.
  basis_ = std::move(basis);
  Steps steps;
  for (const auto& [event, index] : toldDuringRead_) {
    act(relevanceOf(event, index, basis_), index, steps);
  }
  for (const SourceOutputState& stream : glimpsedDuringRead_) {
    if (streamMatters(stream.index, stream, basis_)) changed_ = true;
  }
  toldDuringRead_.clear();
  glimpsedDuringRead_.clear();
  return steps;
}

}  // namespace micwho::platform::pulse
