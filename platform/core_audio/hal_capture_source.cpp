#include "platform/core_audio/hal_capture_source.h"

#include <optional>

#include "platform/core_audio/audio_vocabulary.h"
#include "platform/core_audio/property_reads.h"

namespace micwho::platform {

std::vector<CapturingProcess> HalCaptureSource::capturingProcesses() {
  // The default input device only gates the answer: no device, or a dead
  // one, means nothing is capturing, whatever the process objects would say.
  const std::optional<AudioObjectID> device = defaultInputDeviceID(audio_);
  if (!device) return {};
  if (readUInt32Property(audio_, *device, kAudioDevicePropertyDeviceIsAlive,
                         kAudioObjectPropertyScopeGlobal) == 0) {
    return {};
  }

  const std::vector<AudioObjectID> objects =
      readAudioObjectIDs(audio_, kAudioObjectSystemObject, kAudioHardwarePropertyProcessObjectList,
                         kAudioObjectPropertyScopeGlobal);

  std::vector<CapturingProcess> processes;
  for (const AudioObjectID object : objects) {
    if (readUInt32Property(audio_, object, kAudioProcessPropertyIsRunningInput,
                           kAudioObjectPropertyScopeGlobal) == 0) {
      continue;
    }
    const std::optional<std::int32_t> pid =
        readPIDProperty(audio_, object, kAudioProcessPropertyPID);
    if (pid) processes.push_back({*pid, std::nullopt});
  }
  return processes;
}

}  // namespace micwho::platform
