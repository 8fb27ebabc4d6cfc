#pragma once

#include "platform/audio_hardware.h"

namespace micwho::platform {

// An audio service for systems micwho cannot ask: it offers no default input
// device, so every scan finds that nothing is capturing.
class UnsupportedAudioHardware final : public AudioHardware {
 public:
  bool hasProperty(AudioObjectID object, const AudioObjectPropertyAddress& address) override;
  OSStatus getPropertyDataSize(AudioObjectID object, const AudioObjectPropertyAddress& address,
                               std::uint32_t& dataSize) override;
  OSStatus getPropertyData(AudioObjectID object, const AudioObjectPropertyAddress& address,
                           std::uint32_t& dataSize, void* data) override;
};

}  // namespace micwho::platform
