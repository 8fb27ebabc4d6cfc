#pragma once

#include "platform/audio_hardware.h"

namespace micwho::platform {

// The Core Audio HAL, called as it is: no qualifier, statuses handed back
// untouched.
class CoreAudioHardware final : public AudioHardware {
 public:
  bool hasProperty(AudioObjectID object, const AudioObjectPropertyAddress& address) override;
  OSStatus getPropertyDataSize(AudioObjectID object, const AudioObjectPropertyAddress& address,
                               std::uint32_t& dataSize) override;
  OSStatus getPropertyData(AudioObjectID object, const AudioObjectPropertyAddress& address,
                           std::uint32_t& dataSize, void* data) override;
};

}  // namespace micwho::platform
