#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/core_audio/audio_hardware.h"
#include "platform/core_audio/audio_vocabulary.h"

namespace micwho::platform {

// Each read fails with an OSStatusError when the service answers a status
// other than noErr.

// Absent when the system has no default input device.
std::optional<AudioObjectID> defaultInputDeviceID(AudioHardware& audio);

// 0 when the object does not have the property.
std::uint32_t readUInt32Property(AudioHardware& audio, AudioObjectID objectID,
                                 std::uint32_t selector, std::uint32_t scope);

// Absent when the object does not have the property or the id is not positive.
std::optional<std::int32_t> readPIDProperty(AudioHardware& audio, AudioObjectID objectID,
                                            std::uint32_t selector);

// Empty when the object does not have the property or it has no data. Ids the
// data read leaves unfilled stay 0 and are returned as 0.
std::vector<AudioObjectID> readAudioObjectIDs(
    AudioHardware& audio, AudioObjectID objectID, std::uint32_t selector,
    std::uint32_t scope = kAudioObjectPropertyScopeGlobal);

}  // namespace micwho::platform
