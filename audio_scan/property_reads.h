#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "audio_scan/audio_constants.h"
#include "platform/audio_hardware.h"

namespace micwho {

// Absent when the system has no default input device.
std::optional<AudioObjectID> defaultInputDeviceID(platform::AudioHardware& audio);

// 0 when the object does not have the property.
std::uint32_t readUInt32Property(platform::AudioHardware& audio, AudioObjectID objectID,
                                 std::uint32_t selector, std::uint32_t scope);

// Absent when the object does not have the property or the id is not positive.
std::optional<std::int32_t> readPIDProperty(platform::AudioHardware& audio, AudioObjectID objectID,
                                            std::uint32_t selector);

// Empty when the object does not have the property or it has no data. Ids the
// data read leaves unfilled stay 0 and are returned as 0.
std::vector<AudioObjectID> readAudioObjectIDs(
    platform::AudioHardware& audio, AudioObjectID objectID, std::uint32_t selector,
    std::uint32_t scope = kAudioObjectPropertyScopeGlobal);

}  // namespace micwho
