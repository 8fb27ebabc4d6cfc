/*
 * Merges the pids of capturing audio sessions with those of applications the privacy store shows
 * in use, into one ascending list without repeats.
 */
#include "platform/windows/windows_capture_source.h"

#include <algorithm>

#include "platform/windows/session_walk.h"

namespace micwho::platform::windows {

std::vector<CapturingProcess> WindowsCaptureSource::capturingProcesses() {
  SessionWalk walk = walkSessions(sessions_);
  const std::optional<std::vector<ConsentEntry>> entries = store_.microphoneEntries();
  // A store that exists but has no entries still counts as an answer, so the stopped service's
  // error is thrown only without a store.
  if (walk.serviceDown && !entries) throw *walk.serviceDown;
  std::vector<std::int32_t> pids = std::move(walk.pids);
  // The process list is only worth its cost while an application is in use.
  if (entries && std::any_of(entries->begin(), entries->end(), inUseNow)) {
    const std::vector<std::int32_t> inUse = pidsInUse(
        *entries, processes_.runningProcesses(),
        [this](std::string_view left, std::string_view right) {
          return processes_.samePath(left, right);
        },
        pids);
    pids.insert(pids.end(), inUse.begin(), inUse.end());
  }
  // unique drops only adjacent repeats, so the sort must come first: 7, 3, 7 becomes 3, 7, 7, then
  // 3, 7.
  std::sort(pids.begin(), pids.end());
  pids.erase(std::unique(pids.begin(), pids.end()), pids.end());
  std::vector<CapturingProcess> processes;
  processes.reserve(pids.size());
  for (const std::int32_t pid : pids) processes.push_back({pid, std::nullopt});
  return processes;
}

}  // namespace micwho::platform::windows
