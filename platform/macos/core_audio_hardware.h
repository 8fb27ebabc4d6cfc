#pragma once

#include "platform/core_audio/audio_hardware.h"

namespace micwho::platform::macos {

// The Core Audio HAL, called as it is: no qualifier, statuses handed back
// untouched.
class CoreAudioHardware final : public AudioHardware {
 public:
  // Tells the HAL to deliver its property notifications on a thread of its
  // own. By default they go to the main run loop, which micwho never runs,
  // and the HAL keeps its own view of devices and process objects current
  // through them, so a long watch would read stale state.
  CoreAudioHardware();

  bool hasProperty(AudioObjectID object, const AudioObjectPropertyAddress& address) override;
  OSStatus getPropertyDataSize(AudioObjectID object, const AudioObjectPropertyAddress& address,
                               std::uint32_t& dataSize) override;
  OSStatus getPropertyData(AudioObjectID object, const AudioObjectPropertyAddress& address,
                           std::uint32_t& dataSize, void* data) override;
  OSStatus addPropertyListener(AudioObjectID object, const AudioObjectPropertyAddress& address,
                               PropertyListener& listener) override;
  OSStatus removePropertyListener(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                  PropertyListener& listener) override;
};

}  // namespace micwho::platform::macos
