#include "platform/core_audio/hal_capture_source.h"

#include <utility>

#include "platform/core_audio/audio_vocabulary.h"
#include "platform/core_audio/property_reads.h"

namespace micwho::platform {

std::vector<CapturingProcess> HalCaptureSource::capturingProcesses() {
  HalObjects read;
  // The default input device only gates the answer: no device, or a dead
  // one, means nothing is capturing, whatever the process objects would say.
  read.device = defaultInputDeviceID(audio_);
  if (!read.device || readUInt32Property(audio_, *read.device, kAudioDevicePropertyDeviceIsAlive,
                                         kAudioObjectPropertyScopeGlobal) == 0) {
    objectsRead_ = std::move(read);
    return {};
  }

  read.processObjects =
      readAudioObjectIDs(audio_, kAudioObjectSystemObject, kAudioHardwarePropertyProcessObjectList,
                         kAudioObjectPropertyScopeGlobal);

  std::vector<CapturingProcess> processes;
  for (const AudioObjectID object : read.processObjects) {
    if (readUInt32Property(audio_, object, kAudioProcessPropertyIsRunningInput,
                           kAudioObjectPropertyScopeGlobal) == 0) {
      continue;
    }
    const std::optional<std::int32_t> pid =
        readPIDProperty(audio_, object, kAudioProcessPropertyPID);
    if (pid) processes.push_back({*pid, std::nullopt});
  }
  objectsRead_ = std::move(read);
  return processes;
}

}  // namespace micwho::platform
