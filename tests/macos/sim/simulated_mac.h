#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tests/fake/scripted_platform.h"

namespace micwho::testing {

// One call into the simulated Core Audio HAL, as the caller made it.
struct HalCall {
  enum class Kind { hasProperty, dataSize, data, setData };
  Kind kind = Kind::hasProperty;
  AudioObjectID object = 0;
  platform::AudioObjectPropertyAddress address{};
  std::uint32_t qualifierSize = 0;
  const void* qualifier = nullptr;
  std::uint32_t sizeIn = 0;          // the data size on entry
  const void* data = nullptr;        // the buffer a read fills
  std::vector<unsigned char> given;  // the bytes a set hands over
  OSStatus status = 0;
};

// The Mac that the macOS backend's own files run on in the tests. Core Audio,
// libproc and NSRunningApplication all answer from one scripted system, so a
// scenario means the same here as to the scripted platform; the HAL's calls
// are recorded as the C functions received them.
struct SimulatedMac {
  ScriptedSystem system;
  std::vector<HalCall> halCalls;

  std::vector<HalCall> callsOf(HalCall::Kind kind) const;
};

// The one simulated Mac of the process; it starts with no scans.
SimulatedMac& simulatedMac();

}  // namespace micwho::testing
