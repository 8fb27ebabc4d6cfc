#pragma once

#include <cstdint>
#include <set>
#include <utility>

#include "platform/core_audio/audio_hardware.h"
#include "platform/core_audio/hal_capture_source.h"

namespace micwho::platform {

// The audio hardware service's listeners on every property that decides a
// scan's answer: the system's default input device and process object list,
// the device's alive property, and each process object's running input.
// They follow the objects a scan read, so that none is kept on an object that
// has gone.
class HalListeners {
 public:
  HalListeners(AudioHardware& audio, PropertyListener& listener)
      : audio_(audio), listener_(listener) {}

  struct Outcome {
    // A listener was added: the property may have changed after the scan
    // read it and before the listener was there to hear it.
    bool added = false;
    // Every property that decides the answer has its listener.
    bool complete = true;
  };

  // Listens to what decides the answer of a scan that read `objects`, and
  // to nothing else; a listener that could not be added is tried again at
  // the next call.
  Outcome follow(const HalObjects& objects);

 private:
  using Property = std::pair<AudioObjectID, std::uint32_t>;  // object, selector

  AudioHardware& audio_;
  PropertyListener& listener_;
  std::set<Property> held_;
};

}  // namespace micwho::platform
