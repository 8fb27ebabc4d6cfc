#pragma once

#include "platform/audio_vocabulary.h"

namespace micwho {

// The audio service's vocabulary, as the scan speaks it.
using platform::AudioObjectID;
using platform::fourCharCode;
using platform::kAudioDevicePropertyDeviceIsAlive;
using platform::kAudioHardwarePropertyDefaultInputDevice;
using platform::kAudioHardwarePropertyProcessObjectList;
using platform::kAudioObjectPropertyElementMain;
using platform::kAudioObjectPropertyScopeGlobal;
using platform::kAudioObjectSystemObject;
using platform::kAudioProcessPropertyIsRunningInput;
using platform::kAudioProcessPropertyPID;
using platform::noErr;
using platform::OSStatus;

}  // namespace micwho
