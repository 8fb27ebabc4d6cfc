/*
 * Turns PulseLoop by hand, with no server: the tests register io, time and defer events through
 * the pa_mainloop_api it offers, as libpulse would, and call iterate. Callbacks write to a Journal
 * handed over as userdata, so both the order and the number of calls can be compared. iterate also
 * takes the caller's own descriptors, a timeout and the poll function. Its result counts the ready
 * descriptors of both sides, and is 0 where only a timer or deferred work ran.
 */
#include "platform/pulse/pulse_loop.h"

#include <gtest/gtest.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace micwho::platform::pulse {
namespace {

// iterate takes its poll as an argument, and these tests give it the real one, so timeouts and
// readiness are those of the system.
int plainPoll(pollfd* fds, std::size_t count, int timeoutMs) {
  return ::poll(fds, count, timeoutMs);
}

// What the library was told, in order.
struct Journal {
  std::vector<std::string> lines;
};

// Fits just events registered with a Journal as their userdata. The test that frees events passes
// another struct and casts for itself.
Journal& journalOf(void* userdata) { return *static_cast<Journal*>(userdata); }

// Closes both ends when it goes, so it must stay in place: a copy would close the same descriptors
// twice. ends[0] is read from and ends[1] written to.
struct Pipe {
  int ends[2] = {-1, -1};
  Pipe() { EXPECT_EQ(::pipe(ends), 0); }
  ~Pipe() {
    ::close(ends[0]);
    ::close(ends[1]);
  }
  // No test reads the byte back, so once written the read end stays ready for every later poll.
  void write() const { EXPECT_EQ(::write(ends[1], "x", 1), 1); }
};

timeval monotonicIn(int millis) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Added up in microseconds so that a carry into the seconds falls out of the division: 5 s
  // 990000 us and 20 ms make 6010000, which is 6 s 10000 us. The remainder stays below 2^20, so
  // bit 30 is free for the mark.
  const long long micros = now.tv_sec * 1000000LL + now.tv_nsec / 1000 + millis * 1000LL;
  // As libpulse marks a time on the monotonic clock.
  return {static_cast<time_t>(micros / 1000000),
          static_cast<suseconds_t>(micros % 1000000) | static_cast<suseconds_t>(1L << 30)};
}

// Carries no mark, which is what tells it from a monotonic time. A negative argument gives a time
// already past.
timeval wallClockIn(int millis) {
  timeval now{};
  gettimeofday(&now, nullptr);
  const long long micros = now.tv_sec * 1000000LL + now.tv_usec + millis * 1000LL;
  return {static_cast<time_t>(micros / 1000000), static_cast<suseconds_t>(micros % 1000000)};
}

TEST(PulseLoop, ADescriptorReadyRunsItsCallbackAndTheCallersAreReadyBeside) {
  PulseLoop loop;
  Journal journal;
  Pipe library;
  Pipe mine;
  pa_mainloop_api* api = loop.api();
  pa_io_event* io = api->io_new(
      api, library.ends[0], PA_IO_EVENT_INPUT,
      [](pa_mainloop_api*, pa_io_event*, int, pa_io_event_flags_t flags, void* userdata) {
        journalOf(userdata).lines.push_back(flags == PA_IO_EVENT_INPUT ? "input" : "other");
      },
      &journal);
  // Lists what the library waits for; the caller's descriptors are given to iterate anew each
  // turn.
  EXPECT_EQ(loop.descriptors(), std::vector<int>{library.ends[0]});

  std::vector<pollfd> beside = {{mine.ends[0], POLLIN, 0}};
  EXPECT_EQ(loop.iterate(beside, 0, plainPoll), 0) << "nothing ready: the poll times out";
  EXPECT_TRUE(journal.lines.empty());

  mine.write();
  EXPECT_EQ(loop.iterate(beside, 1000, plainPoll), 1);
  EXPECT_EQ(beside[0].revents, POLLIN);
  EXPECT_TRUE(journal.lines.empty()) << "the caller's descriptor is not the library's";

  library.write();
  // The caller's pipe still holds its byte from before, so two descriptors are ready, though one
  // callback runs.
  EXPECT_EQ(loop.iterate(beside, 1000, plainPoll), 2);
  EXPECT_EQ(journal.lines, std::vector<std::string>{"input"});

  api->io_enable(io, PA_IO_EVENT_NULL);
  std::vector<pollfd> none;
  // The library's pipe still holds its byte, so a result of 0 shows that its descriptor was left
  // out of the poll.
  EXPECT_EQ(loop.iterate(none, 0, plainPoll), 0) << "what the library stopped waiting for";
  EXPECT_EQ(journal.lines.size(), 1U);
  api->io_free(io);
  EXPECT_TRUE(loop.descriptors().empty());
}

TEST(PulseLoop, TimersGoOffOnceWhenDueOnEitherClockAndCutThePollShort) {
  PulseLoop loop;
  Journal journal;
  pa_mainloop_api* api = loop.api();
  const auto note = [](pa_mainloop_api*, pa_time_event*, const timeval*, void* userdata) {
    journalOf(userdata).lines.push_back("timer");
  };
  const timeval soon = monotonicIn(20);
  pa_time_event* timer = api->time_new(api, &soon, note, &journal);
  std::vector<pollfd> none;
  // Read after the timer's time was set, so the wait measured can fall a little short of 20 ms;
  // the lower bound of 15 ms allows for that.
  const auto before = std::chrono::steady_clock::now();
  while (journal.lines.empty()) loop.iterate(none, 5000, plainPoll);
  const std::chrono::duration<double> waited = std::chrono::steady_clock::now() - before;
  EXPECT_GE(waited.count(), 0.015);
  EXPECT_LT(waited.count(), 2.0) << "a poll that would last 5 s is cut to the timer";
  EXPECT_EQ(loop.iterate(none, 30, plainPoll), 0);
  EXPECT_EQ(journal.lines.size(), 1U) << "a timer goes off once";

  const timeval past = wallClockIn(-10);
  // The timer has gone off but was not freed, so the same event can be set again.
  api->time_restart(timer, &past);
  loop.iterate(none, 0, plainPoll);
  EXPECT_EQ(journal.lines.size(), 2U) << "a wall-clock time in the past is due at once";

  const timeval later = wallClockIn(60000);
  api->time_restart(timer, &later);
  loop.iterate(none, 0, plainPoll);
  // A null time disarms the timer without freeing it.
  api->time_restart(timer, nullptr);
  loop.iterate(none, 0, plainPoll);
  EXPECT_EQ(journal.lines.size(), 2U);
  api->time_free(timer);
}

TEST(PulseLoop, DeferredWorkRunsBeforeAnyPollWhileEnabled) {
  PulseLoop loop;
  Journal journal;
  pa_mainloop_api* api = loop.api();
  pa_defer_event* work = api->defer_new(
      api,
      [](pa_mainloop_api* a, pa_defer_event* self, void* userdata) {
        journalOf(userdata).lines.push_back("deferred");
        // Work that stayed enabled would run again each turn, so it switches itself off to show
        // that it then waits.
        a->defer_enable(self, 0);
      },
      &journal);
  std::vector<pollfd> none;
  // A poll without limit would hang here, were the work not run first.
  EXPECT_EQ(loop.iterate(none, -1, plainPoll), 0);
  EXPECT_EQ(journal.lines, std::vector<std::string>{"deferred"});
  EXPECT_EQ(loop.iterate(none, 0, plainPoll), 0);
  EXPECT_EQ(journal.lines.size(), 1U) << "disabled, it waits";
  api->defer_enable(work, 1);
  loop.iterate(none, -1, plainPoll);
  EXPECT_EQ(journal.lines.size(), 2U);
  api->defer_free(work);
}

// libpulse frees events from inside callbacks, its own or another's.
TEST(PulseLoop, AnEventFreedDuringATurnIsNotRunAndItsOwnerIsToldOnce) {
  // Declared before the loop, so that it outlives every callback that points to it.
  struct Freeing {
    Journal journal;
    pa_io_event* other = nullptr;
  } state;
  PulseLoop loop;
  Pipe first;
  Pipe second;
  pa_mainloop_api* api = loop.api();
  const auto destroyed = [](pa_mainloop_api*, pa_io_event*, void* userdata) {
    static_cast<Freeing*>(userdata)->journal.lines.push_back("destroyed");
  };
  const auto freeOther = [](pa_mainloop_api* a, pa_io_event* self, int, pa_io_event_flags_t,
                            void* userdata) {
    auto& freeing = *static_cast<Freeing*>(userdata);
    freeing.journal.lines.push_back("ran");
    // Counts on the first event's callback running first. For the second event, other and self
    // would be the same event, freed twice.
    if (freeing.other != nullptr) a->io_free(freeing.other);
    freeing.other = nullptr;
    a->io_free(self);
  };
  pa_io_event* one = api->io_new(api, first.ends[0], PA_IO_EVENT_INPUT, freeOther, &state);
  pa_io_event* two = api->io_new(api, second.ends[0], PA_IO_EVENT_INPUT, freeOther, &state);
  api->io_set_destroy(one, destroyed);
  api->io_set_destroy(two, destroyed);
  state.other = two;
  first.write();
  second.write();
  std::vector<pollfd> none;
  // Both pipes were ready in the poll, so the result is 2, though the second callback must no
  // longer run.
  EXPECT_EQ(loop.iterate(none, 1000, plainPoll), 2);
  EXPECT_EQ(state.journal.lines, (std::vector<std::string>{"ran", "destroyed", "destroyed"}));
  EXPECT_TRUE(loop.descriptors().empty());
}

TEST(PulseLoop, WhatTheLibraryLeftIsFreedWithTheLoop) {
  Journal journal;
  {
    PulseLoop loop;
    pa_mainloop_api* api = loop.api();
    // A null time makes a timer that is not armed; it exists here just to be left behind.
    pa_time_event* timer = api->time_new(
        api, nullptr, [](pa_mainloop_api*, pa_time_event*, const timeval*, void*) {}, &journal);
    api->time_set_destroy(timer, [](pa_mainloop_api*, pa_time_event*, void* userdata) {
      journalOf(userdata).lines.push_back("timer");
    });
    pa_defer_event* work = api->defer_new(
        api, [](pa_mainloop_api*, pa_defer_event*, void*) {}, &journal);
    api->defer_set_destroy(work, [](pa_mainloop_api*, pa_defer_event*, void* userdata) {
      journalOf(userdata).lines.push_back("deferred");
    });
  }
  // Neither event was freed by hand, so these lines can come only from the loop's destructor, and
  // their order is checked too.
  EXPECT_EQ(journal.lines, (std::vector<std::string>{"timer", "deferred"}));
}

}  // namespace
}  // namespace micwho::platform::pulse
