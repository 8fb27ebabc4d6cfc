#include "audio_scan/active_input_scan.h"

#include <map>
#include <optional>

#include "audio_scan/audio_constants.h"
#include "audio_scan/process_identification.h"
#include "audio_scan/process_order.h"
#include "audio_scan/property_reads.h"

namespace micwho {

std::vector<ActiveInputProcess> activeInputProcesses(const platform::Platform& platform) {
  platform::AudioHardware& audio = platform.audio;

  // The default input device only gates the scan: no device, or a dead one,
  // means nothing is capturing, whatever the process objects would say.
  const std::optional<AudioObjectID> device = defaultInputDeviceID(audio);
  if (!device) return {};
  if (readUInt32Property(audio, *device, kAudioDevicePropertyDeviceIsAlive,
                         kAudioObjectPropertyScopeGlobal) == 0) {
    return {};
  }

  const std::vector<AudioObjectID> objects =
      readAudioObjectIDs(audio, kAudioObjectSystemObject, kAudioHardwarePropertyProcessObjectList,
                         kAudioObjectPropertyScopeGlobal);

  // Keyed by pid, so the last object that names a pid decides its record.
  std::map<std::int32_t, ActiveInputProcess> byPID;
  for (const AudioObjectID object : objects) {
    if (readUInt32Property(audio, object, kAudioProcessPropertyIsRunningInput,
                           kAudioObjectPropertyScopeGlobal) == 0) {
      continue;
    }
    const std::optional<std::int32_t> pid =
        readPIDProperty(audio, object, kAudioProcessPropertyPID);
    if (!pid) continue;
    byPID.insert_or_assign(*pid, identifyProcess(platform, *pid));
  }

  std::vector<ActiveInputProcess> processes;
  processes.reserve(byPID.size());
  for (auto& entry : byPID) processes.push_back(std::move(entry.second));
  sortByDisplayName(processes, platform.text);
  return processes;
}

}  // namespace micwho
