/*
 * Answers every query with success and no content: no property exists, sizes are 0 and data is all
 * zero bytes, so no call here reports an error.
 */
#include "platform/unsupported/unsupported_audio_hardware.h"

#include <cstring>

namespace micwho::platform {

bool UnsupportedAudioHardware::hasProperty(AudioObjectID, const AudioObjectPropertyAddress&) {
  return false;
}

OSStatus UnsupportedAudioHardware::getPropertyDataSize(AudioObjectID,
                                                       const AudioObjectPropertyAddress&,
                                                       std::uint32_t& dataSize) {
  dataSize = 0;
  return 0;
}

// Every property reads as zero: the default input device is "none".
OSStatus UnsupportedAudioHardware::getPropertyData(AudioObjectID, const AudioObjectPropertyAddress&,
                                                   std::uint32_t& dataSize, void* data) {
  // dataSize says how many bytes to clear, so data must hold at least that many.
  std::memset(data, 0, dataSize);
  return 0;
}

}  // namespace micwho::platform
