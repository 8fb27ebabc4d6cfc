#include "platform/macos/core_audio_hardware.h"

#include <CoreAudio/AudioHardware.h>

namespace micwho::platform::macos {
namespace {

::AudioObjectPropertyAddress halAddress(const AudioObjectPropertyAddress& address) {
  return {address.selector, address.scope, address.element};
}

// The HAL's listener procedure for every listener: the client data is the
// PropertyListener, and what changed is for the next scan to read.
OSStatus tellListener(AudioObjectID, UInt32, const ::AudioObjectPropertyAddress*, void* listener) {
  static_cast<PropertyListener*>(listener)->propertiesChanged();
  return 0;
}

}  // namespace

CoreAudioHardware::CoreAudioHardware() {
  // The main element is 0, written as a number: its Core Audio name changed
  // in macOS 12 and the older name is deprecated since.
  const ::AudioObjectPropertyAddress runLoop = {kAudioHardwarePropertyRunLoop,
                                                kAudioObjectPropertyScopeGlobal, 0};
  const CFRunLoopRef none = nullptr;
  // A refusal is no reason to fail: every read still answers, only their
  // freshness over a long watch is at stake.
  (void)AudioObjectSetPropertyData(kAudioObjectSystemObject, &runLoop, 0, nullptr, sizeof(none),
                                   &none);
}

bool CoreAudioHardware::hasProperty(AudioObjectID object,
                                    const AudioObjectPropertyAddress& address) {
  const ::AudioObjectPropertyAddress hal = halAddress(address);
  return AudioObjectHasProperty(object, &hal) != 0;
}

OSStatus CoreAudioHardware::getPropertyDataSize(AudioObjectID object,
                                                const AudioObjectPropertyAddress& address,
                                                std::uint32_t& dataSize) {
  const ::AudioObjectPropertyAddress hal = halAddress(address);
  UInt32 size = dataSize;
  const ::OSStatus status = AudioObjectGetPropertyDataSize(object, &hal, 0, nullptr, &size);
  dataSize = size;
  return status;
}

OSStatus CoreAudioHardware::getPropertyData(AudioObjectID object,
                                            const AudioObjectPropertyAddress& address,
                                            std::uint32_t& dataSize, void* data) {
  const ::AudioObjectPropertyAddress hal = halAddress(address);
  UInt32 size = dataSize;
  const ::OSStatus status = AudioObjectGetPropertyData(object, &hal, 0, nullptr, &size, data);
  dataSize = size;
  return status;
}

OSStatus CoreAudioHardware::addPropertyListener(AudioObjectID object,
                                                const AudioObjectPropertyAddress& address,
                                                PropertyListener& listener) {
  const ::AudioObjectPropertyAddress hal = halAddress(address);
  return AudioObjectAddPropertyListener(object, &hal, tellListener, &listener);
}

OSStatus CoreAudioHardware::removePropertyListener(AudioObjectID object,
                                                   const AudioObjectPropertyAddress& address,
                                                   PropertyListener& listener) {
  const ::AudioObjectPropertyAddress hal = halAddress(address);
  return AudioObjectRemovePropertyListener(object, &hal, tellListener, &listener);
}

}  // namespace micwho::platform::macos
