/*
 * Reads single properties of the audio hardware service and turns raw answers into values,
 * absences or exceptions. Apart from the default device, whose property is read outright, a read
 * first asks whether the object has the property, so that a missing one yields an empty answer
 * instead of an error. The 32-bit reads share readScalar; a list takes two calls, size and then
 * data.
 */
#include "platform/core_audio/property_reads.h"

#include "platform/core_audio/os_status_error.h"

namespace micwho::platform {
namespace {

AudioObjectPropertyAddress addressOf(std::uint32_t selector, std::uint32_t scope) {
  return {selector, scope, kAudioObjectPropertyElementMain};
}

template <typename Value>
OSStatus readScalar(AudioHardware& audio, AudioObjectID objectID,
                    const AudioObjectPropertyAddress& address, Value& value) {
  // The value goes out as an untyped pointer, so its type must be exactly as wide as the service's
  // 32-bit answer.
  static_assert(sizeof(Value) == 4);
  value = 0;
  std::uint32_t dataSize = sizeof(Value);
  return audio.getPropertyData(objectID, address, dataSize, &value);
}

}  // namespace

std::optional<AudioObjectID> defaultInputDeviceID(AudioHardware& audio) {
  AudioObjectID device = 0;
  const OSStatus status = readScalar(
      audio, kAudioObjectSystemObject,
      addressOf(kAudioHardwarePropertyDefaultInputDevice, kAudioObjectPropertyScopeGlobal), device);
  throwIfError(status, "read default input device");
  // Id 0 stands for no object; turning it into an absent value spares callers a test for it.
  if (device == 0) return std::nullopt;
  return device;
}

std::uint32_t readUInt32Property(AudioHardware& audio, AudioObjectID objectID,
                                 std::uint32_t selector, std::uint32_t scope) {
  const auto address = addressOf(selector, scope);
  if (!audio.hasProperty(objectID, address)) return 0;
  std::uint32_t value = 0;
  throwIfPropertyReadError(readScalar(audio, objectID, address, value), selector);
  return value;
}

std::optional<std::int32_t> readPIDProperty(AudioHardware& audio, AudioObjectID objectID,
                                            std::uint32_t selector) {
  const auto address = addressOf(selector, kAudioObjectPropertyScopeGlobal);
  if (!audio.hasProperty(objectID, address)) return std::nullopt;
  std::int32_t pid = 0;
  // readScalar presets pid to 0, so a read that succeeds without writing also ends as absent
  // below.
  throwIfError(readScalar(audio, objectID, address, pid), "read process pid");
  if (pid <= 0) return std::nullopt;
  return pid;
}

std::vector<AudioObjectID> readAudioObjectIDs(AudioHardware& audio, AudioObjectID objectID,
                                              std::uint32_t selector, std::uint32_t scope) {
  const auto address = addressOf(selector, scope);
  if (!audio.hasProperty(objectID, address)) return {};
  std::uint32_t dataSize = 0;
  throwIfError(audio.getPropertyDataSize(objectID, address, dataSize), "read object list size");
  if (dataSize == 0) return {};

  // A size that is not a whole number of ids is cut to whole ids, so the read
  // never writes past the buffer; under one id there is nothing to read.
  std::vector<AudioObjectID> ids(dataSize / sizeof(AudioObjectID), 0);
  if (ids.empty()) return {};
  // A size of 10 gives 10 / 4 = 2 ids, so 8 bytes are offered, even if the list has grown since
  // the size call.
  std::uint32_t readSize = static_cast<std::uint32_t>(ids.size() * sizeof(AudioObjectID));
  throwIfError(audio.getPropertyData(objectID, address, readSize, ids.data()), "read object list");
  return ids;
}

}  // namespace micwho::platform
