// The simulated HAL's own clock and notification thread: the scenario's scans
// follow each other in time, and each change is told to the listeners of the
// properties it changed, from a thread of the HAL's own, as Apple's HAL
// tells its listeners.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/macos/sim/simulated_mac.h"

namespace micwho::testing {
namespace {

using Clock = std::chrono::steady_clock;

struct HalClock {
  bool running = false;
  int log = -1;
  std::set<std::size_t> read;            // the scans read so far, by index
  std::optional<Clock::time_point> due;  // of the next change
  std::condition_variable changeDue;
  bool threadStarted = false;
  bool scanning = false;
};

HalClock& halClock() {
  static auto& clock = *new HalClock;
  return clock;
}

void logLine(const char* what, std::size_t index) {
  const int log = halClock().log;
  if (log < 0) return;
  const double now = std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
  char line[64];
  const int length = std::snprintf(line, sizeof line, "%s %.6f %zu\n", what, now, index);
  (void)::write(log, line, static_cast<std::size_t>(length));
}

// Whether the property answers alike in both scans: the same script, on an
// object that both know or neither.
bool answersAlike(const ScanScript& before, const ScanScript& after, AudioObjectID object,
                  std::uint32_t selector) {
  if (before.names(object) != after.names(object)) return false;
  const auto was = before.properties.find({object, selector});
  const auto is = after.properties.find({object, selector});
  const bool had = was != before.properties.end();
  const bool has = is != after.properties.end();
  return had == has && (!had || was->second == is->second);
}

// Moves to the next scan once it is due, then tells the listeners of what
// changed, unlocked, as the HAL calls them outside its own locks.
[[noreturn]] void tellChanges() {
  HalClock& clock = halClock();
  std::unique_lock<std::mutex> hold(simulatedMacLock());
  for (;;) {
    clock.changeDue.wait(hold, [&] { return clock.due.has_value() && !clock.scanning; });
    if (Clock::now() < *clock.due) {
      clock.changeDue.wait_until(hold, *clock.due);
      continue;
    }
    clock.due.reset();
    ScriptedSystem& system = simulatedMac().system;
    const ScanScript before = system.current();
    if (!system.moveOn()) continue;
    logLine("change", system.currentIndex());
    std::vector<HalListener> told;
    for (const HalListener& listener : simulatedMac().listeners) {
      if (!answersAlike(before, system.current(), listener.object, listener.address.selector)) {
        told.push_back(listener);
      }
    }
    const auto spread = std::chrono::duration<double>(system.current().spread);
    hold.unlock();
    for (std::size_t i = 0; i < told.size(); ++i) {
      if (i > 0) std::this_thread::sleep_for(spread);
      const HalListener& listener = told[i];
      const AudioObjectPropertyAddress address{listener.address.selector, listener.address.scope,
                                               listener.address.element};
      (void)listener.proc(listener.object, 1, &address, listener.clientData);
    }
    hold.lock();
  }
}

}  // namespace

void runScenarioOnClock(const std::string& log) {
  const std::lock_guard<std::mutex> hold(simulatedMacLock());
  HalClock& clock = halClock();
  clock.running = true;
  simulatedMac().system.scansMoveOn = false;
  if (!log.empty())
    clock.log = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
}

void scanStarted() {
  HalClock& clock = halClock();
  if (!clock.running) return;
  const ScriptedSystem& system = simulatedMac().system;
  const std::size_t index = system.currentIndex();
  clock.scanning = true;
  logLine("scan", index);
  if (!clock.read.insert(index).second || index + 1 >= system.scans.size()) return;
  clock.due = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                 std::chrono::duration<double>(system.scans[index + 1].after));
  if (!clock.threadStarted) {
    clock.threadStarted = true;
    std::thread(tellChanges).detach();
  }
  clock.changeDue.notify_one();
}

void processWaits() {
  const std::lock_guard<std::mutex> hold(simulatedMacLock());
  HalClock& clock = halClock();
  if (!clock.scanning) return;
  clock.scanning = false;
  clock.changeDue.notify_one();
}

}  // namespace micwho::testing
