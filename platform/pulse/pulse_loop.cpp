/*
 * Lets libpulse run on a poll loop that its owner turns one step at a time. The library registers
 * descriptor, timer and deferred events through a table of functions, and these only edit lists
 * that the loop owns. Each turn clears out freed events, then either runs deferred work and
 * returns without polling, or polls once and dispatches due timers before ready descriptors.
 * Freeing an event merely marks it dead, so pointers gathered during a turn stay valid until the
 * sweep at its end. The caller supplies the poll function and may have its own descriptors polled
 * in the same call.
 */
#include "platform/pulse/pulse_loop.h"

#include <sys/time.h>
#include <time.h>

#include <algorithm>
#include <optional>

using micwho::platform::pulse::PulseLoop;

// libpulse declares the three event types but leaves their definition to whoever implements the
// loop, so they sit in the global namespace under the library's names.
struct pa_io_event {
  PulseLoop::Events* loop;
  int fd;
  pa_io_event_flags_t flags;
  pa_io_event_cb_t callback;
  void* userdata;
  pa_io_event_destroy_cb_t destroy = nullptr;
  bool dead = false;
};

struct pa_time_event {
  PulseLoop::Events* loop;
  std::optional<std::int64_t> due;  // microseconds on the monotonic clock; none: off
  pa_time_event_cb_t callback;
  void* userdata;
  pa_time_event_destroy_cb_t destroy = nullptr;
  bool dead = false;
};

struct pa_defer_event {
  PulseLoop::Events* loop;
  bool enabled;
  pa_defer_event_cb_t callback;
  void* userdata;
  pa_defer_event_destroy_cb_t destroy = nullptr;
  bool dead = false;
};

namespace micwho::platform::pulse {

// An event freed by the library stays in its list, marked dead, until the
// turn that dispatches ends: a callback may free an event that the same turn
// has yet to look at.
struct PulseLoop::Events {
  pa_mainloop_api* api;
  std::vector<std::unique_ptr<pa_io_event>> io;
  std::vector<std::unique_ptr<pa_time_event>> timers;
  std::vector<std::unique_ptr<pa_defer_event>> deferred;
};

namespace {

constexpr std::int64_t kMicrosPerSecond = 1000000;

// libpulse marks a timeval on the monotonic clock with this bit of tv_usec;
// one without it is on the wall clock.
constexpr suseconds_t kMonotonicMark = static_cast<suseconds_t>(1L << 30);

std::int64_t microsOn(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return now.tv_sec * kMicrosPerSecond + now.tv_nsec / 1000;
}

// Brings both kinds of timeval to the monotonic clock. A wall time is converted once, by its
// distance from now: due at 10 s when the wall clock reads 8 s and the monotonic clock 3 s gives 5
// s. Later steps of the wall clock don't move the timer. A null time switches it off.
std::optional<std::int64_t> dueOf(const timeval* when) {
  if (when == nullptr) return std::nullopt;
  if ((when->tv_usec & kMonotonicMark) != 0) {
    return when->tv_sec * kMicrosPerSecond + (when->tv_usec & ~kMonotonicMark);
  }
  return when->tv_sec * kMicrosPerSecond + when->tv_usec - microsOn(CLOCK_REALTIME) +
         microsOn(CLOCK_MONOTONIC);
}

short pollEventsOf(pa_io_event_flags_t flags) {
  return static_cast<short>(((flags & PA_IO_EVENT_INPUT) != 0 ? POLLIN : 0) |
                            ((flags & PA_IO_EVENT_OUTPUT) != 0 ? POLLOUT : 0) |
                            ((flags & PA_IO_EVENT_ERROR) != 0 ? POLLERR : 0) |
                            ((flags & PA_IO_EVENT_HANGUP) != 0 ? POLLHUP : 0));
}

// poll reports POLLERR and POLLHUP even when they weren't asked for, so a callback may get flags
// its event never requested.
pa_io_event_flags_t flagsOf(short revents) {
  return static_cast<pa_io_event_flags_t>(((revents & POLLIN) != 0 ? PA_IO_EVENT_INPUT : 0) |
                                          ((revents & POLLOUT) != 0 ? PA_IO_EVENT_OUTPUT : 0) |
                                          ((revents & POLLERR) != 0 ? PA_IO_EVENT_ERROR : 0) |
                                          ((revents & POLLHUP) != 0 ? PA_IO_EVENT_HANGUP : 0));
}

PulseLoop::Events& eventsOf(pa_mainloop_api* api) {
  return *static_cast<PulseLoop::Events*>(api->userdata);
}

// Each event has its own allocation, so the pointer handed to the library survives growth of the
// list.
template <typename Event>
Event* added(std::vector<std::unique_ptr<Event>>& list, Event event) {
  list.push_back(std::make_unique<Event>(event));
  return list.back().get();
}

// Takes the dead out of the list first, and only then tells the library: a
// destroy callback may free another event.
template <typename Event>
void sweepDead(std::vector<std::unique_ptr<Event>>& list, pa_mainloop_api* api) {
  const auto live = std::stable_partition(list.begin(), list.end(),
                                          [](const auto& event) { return !event->dead; });
  // The dead are still owned here while the destroy callbacks run, so one callback may refer to
  // another event of the batch. An event that a callback frees while it is still in the list waits
  // for the next sweep.
  std::vector<std::unique_ptr<Event>> dead(std::make_move_iterator(live),
                                           std::make_move_iterator(list.end()));
  list.erase(live, list.end());
  for (const auto& event : dead) {
    if (event->destroy != nullptr) event->destroy(api, event.get(), event->userdata);
  }
}

// The entries are positional and must follow the member order of pa_mainloop_api. The null
// userdata is filled in on each loop's own copy, which is how eventsOf finds the right lists.
const pa_mainloop_api kFunctions = {
    nullptr,
    [](pa_mainloop_api* api, int fd, pa_io_event_flags_t flags, pa_io_event_cb_t callback,
       void* userdata) {
      PulseLoop::Events& events = eventsOf(api);
      return added(events.io, pa_io_event{&events, fd, flags, callback, userdata});
    },
    [](pa_io_event* event, pa_io_event_flags_t flags) { event->flags = flags; },
    [](pa_io_event* event) { event->dead = true; },
    [](pa_io_event* event, pa_io_event_destroy_cb_t destroy) { event->destroy = destroy; },
    [](pa_mainloop_api* api, const timeval* when, pa_time_event_cb_t callback, void* userdata) {
      PulseLoop::Events& events = eventsOf(api);
      return added(events.timers, pa_time_event{&events, dueOf(when), callback, userdata});
    },
    [](pa_time_event* event, const timeval* when) { event->due = dueOf(when); },
    [](pa_time_event* event) { event->dead = true; },
    [](pa_time_event* event, pa_time_event_destroy_cb_t destroy) { event->destroy = destroy; },
    [](pa_mainloop_api* api, pa_defer_event_cb_t callback, void* userdata) {
      PulseLoop::Events& events = eventsOf(api);
      return added(events.deferred, pa_defer_event{&events, true, callback, userdata});
    },
    [](pa_defer_event* event, int enabled) { event->enabled = enabled != 0; },
    [](pa_defer_event* event) { event->dead = true; },
    [](pa_defer_event* event, pa_defer_event_destroy_cb_t destroy) { event->destroy = destroy; },
    // Only the loop's owner decides when it stops turning.
    [](pa_mainloop_api*, int) {},
};

}  // namespace

PulseLoop::PulseLoop() : api_(kFunctions), events_(std::make_unique<Events>()) {
  api_.userdata = events_.get();
  events_->api = &api_;
}

// Every event still registered gets its destroy callback here, while the lists and the function
// table still exist.
PulseLoop::~PulseLoop() {
  for (const auto& event : events_->io) event->dead = true;
  for (const auto& event : events_->timers) event->dead = true;
  for (const auto& event : events_->deferred) event->dead = true;
  sweep();
}

void PulseLoop::sweep() {
  sweepDead(events_->io, &api_);
  sweepDead(events_->timers, &api_);
  sweepDead(events_->deferred, &api_);
}

std::vector<int> PulseLoop::descriptors() const {
  std::vector<int> fds;
  for (const auto& event : events_->io) {
    if (!event->dead) fds.push_back(event->fd);
  }
  return fds;
}

int PulseLoop::timeoutToNextTimer(int timeoutMs) const {
  std::optional<std::int64_t> next;
  for (const auto& timer : events_->timers) {
    if (!timer->dead && timer->due && (!next || *timer->due < *next)) next = timer->due;
  }
  if (!next) return timeoutMs;
  // An overdue timer must give 0, since a negative timeout would make poll wait without limit.
  const std::int64_t left = std::max<std::int64_t>(0, *next - microsOn(CLOCK_MONOTONIC));
  // Rounded up, so that poll doesn't return just before the timer is due and spin: 1500
  // microseconds left give (1500 + 999) / 1000 = 2 ms.
  const auto untilTimer = static_cast<int>(std::min<std::int64_t>((left + 999) / 1000, INT32_MAX));
  return timeoutMs < 0 ? untilTimer : std::min(timeoutMs, untilTimer);
}

// Work added while it runs waits for the next turn.
void PulseLoop::runDeferred() {
  const std::size_t count = events_->deferred.size();
  // Goes by index, as a callback may add an event and so reallocate the list.
  for (std::size_t i = 0; i < count; ++i) {
    pa_defer_event* event = events_->deferred[i].get();
    if (!event->dead && event->enabled) event->callback(&api_, event, event->userdata);
  }
}

// A timer goes off once: the library restarts it if it wants it again.
void PulseLoop::runTimers() {
  const std::int64_t now = microsOn(CLOCK_MONOTONIC);
  const std::size_t count = events_->timers.size();
  for (std::size_t i = 0; i < count; ++i) {
    pa_time_event* timer = events_->timers[i].get();
    if (timer->dead || !timer->due || *timer->due > now) continue;
    const std::int64_t due = *timer->due;
    // Cleared before the callback, so that a restart made inside it is kept.
    timer->due.reset();
    const timeval when{static_cast<time_t>(due / kMicrosPerSecond),
                       static_cast<suseconds_t>(due % kMicrosPerSecond) | kMonotonicMark};
    timer->callback(&api_, timer, &when, timer->userdata);
  }
}

void PulseLoop::runReady(const std::vector<pollfd>& polled, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    // polledEvents_[i] belongs to polled[i] for the first count entries; the caller's descriptors
    // come after those. An event freed by a timer or an earlier callback of this turn is skipped
    // as dead.
    pa_io_event* event = polledEvents_[i];
    if (event->dead || polled[i].revents == 0) continue;
    event->callback(&api_, event, event->fd, flagsOf(polled[i].revents), event->userdata);
  }
}

// Returns what poll returned, or 0 after a turn of deferred work. Such a turn leaves the revents
// in beside untouched, so the caller must pass them in as 0. The count includes the caller's
// descriptors, and is 0 when only a timer ended the wait.
int PulseLoop::iterate(std::vector<pollfd>& beside, int timeoutMs, const Poll& poll) {
  sweep();
  const bool deferred = std::any_of(events_->deferred.begin(), events_->deferred.end(),
                                    [](const auto& event) { return event->enabled; });
  if (deferred) {
    runDeferred();
    sweep();
    return 0;
  }
  polled_.clear();
  polledEvents_.clear();
  for (const auto& event : events_->io) {
    polled_.push_back({event->fd, pollEventsOf(event->flags), 0});
    polledEvents_.push_back(event.get());
  }
  const std::size_t count = polled_.size();
  polled_.insert(polled_.end(), beside.begin(), beside.end());
  const int ready = poll(polled_.data(), polled_.size(), timeoutToNextTimer(timeoutMs));
  // Nothing is dispatched after a failure, so errno is still that of poll when
  // PulseConnection::runUntil reads it.
  if (ready < 0) return ready;
  for (std::size_t i = 0; i < beside.size(); ++i) beside[i].revents = polled_[count + i].revents;
  runTimers();
  runReady(polled_, count);
  sweep();
  return ready;
}

}  // namespace micwho::platform::pulse
