#include "audio_scan/active_input_scan.h"

#include <map>

#include "audio_scan/process_identification.h"
#include "audio_scan/process_order.h"

namespace micwho {

std::vector<ActiveInputProcess> activeInputProcesses(const platform::Platform& platform) {
  // Keyed by pid, so the last entry that names a pid decides its record.
  std::map<std::int32_t, ActiveInputProcess> byPID;
  for (const platform::CapturingProcess& capturing : platform.capture.capturingProcesses()) {
    byPID.insert_or_assign(capturing.pid, identifyProcess(platform, capturing));
  }

  std::vector<ActiveInputProcess> processes;
  processes.reserve(byPID.size());
  for (auto& entry : byPID) processes.push_back(std::move(entry.second));
  sortByDisplayName(processes, platform.text);
  return processes;
}

}  // namespace micwho
