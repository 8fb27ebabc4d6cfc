#pragma once

#include <CoreAudio/AudioHardware.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "tests/fake/scripted_platform.h"

namespace micwho::testing {

// One call into the simulated Core Audio HAL, as the caller made it.
struct HalCall {
  enum class Kind { hasProperty, dataSize, data, setData, addListener, removeListener };
  Kind kind = Kind::hasProperty;
  AudioObjectID object = 0;
  platform::AudioObjectPropertyAddress address{};
  std::uint32_t qualifierSize = 0;
  const void* qualifier = nullptr;
  std::uint32_t sizeIn = 0;          // the data size on entry
  const void* data = nullptr;        // the buffer a read fills
  std::vector<unsigned char> given;  // the bytes a set hands over
  AudioObjectPropertyListenerProc listener = nullptr;
  void* clientData = nullptr;
  OSStatus status = 0;
};

// A listener the HAL holds, as it was added.
struct HalListener {
  AudioObjectID object = 0;
  platform::AudioObjectPropertyAddress address{};
  AudioObjectPropertyListenerProc proc = nullptr;
  void* clientData = nullptr;
};

// The Mac that the macOS backend's own files run on in the tests. Core Audio,
// libproc and NSRunningApplication all answer from one scripted system, so a
// scenario means the same here as to the scripted platform; the HAL's calls
// are recorded as the C functions received them.
struct SimulatedMac {
  ScriptedSystem system;
  std::vector<HalCall> halCalls;
  std::vector<HalListener> listeners;

  std::vector<HalCall> callsOf(HalCall::Kind kind) const;
};

// The one simulated Mac of the process; it starts with no scans. It is never
// destroyed: its HAL may still tell of a change while the process exits.
SimulatedMac& simulatedMac();

// Held by every call into the simulated Mac, since its HAL changes the
// system's state on a thread of its own.
std::mutex& simulatedMacLock();

// From now on the scenario's scans follow each other on the HAL's own clock
// rather than one per scan: each comes its `after` seconds after the one
// before was first read, though never while a scan is under way (from its
// read of the default input device to the process's next wait), so that
// each line is one whole state's, and the HAL then tells the listeners of
// every property that answers otherwise, `spread` seconds apart, from its
// own thread. `log`, unless empty, names a file that gets a line
// per scan and per change: "scan <seconds> <index>", "change <seconds> <index>", on the monotonic
// clock.
void runScenarioOnClock(const std::string& log);

// Each scan's read of the default input device tells the clock; the lock is
// held.
void scanStarted();

// Each wait of the process (a kevent that may block) tells the clock that
// no scan is under way; the lock is not held.
void processWaits();

}  // namespace micwho::testing
