/*
 * Finds the running processes behind applications that the privacy store shows recording but no
 * audio session accounts for. pidsInUse first keeps the entries in use that match no session's
 * process, then gathers the processes those entries name.
 */
#include "platform/windows/consent_store.h"

#include <algorithm>

namespace micwho::platform::windows {

bool inUseNow(const ConsentEntry& entry) {
  return entry.lastUsedTimeStart != 0 && entry.lastUsedTimeStop == 0;
}

std::string nonPackagedKey(std::string_view path) {
  std::string key(path);
  std::replace(key.begin(), key.end(), '\\', '#');
  return key;
}

std::vector<std::int32_t> pidsInUse(const std::vector<ConsentEntry>& entries,
                                    const std::vector<ProcessImage>& processes,
                                    const SamePath& samePath,
                                    const std::vector<std::int32_t>& sessionPids) {
  // A package family, where the entry has one, decides alone. Otherwise the process's path is
  // turned into key form first, C:\a\b.exe into C:#a#b.exe, so samePath compares two keys.
  const auto names = [&](const ConsentEntry& entry, const ProcessImage& process) {
    if (entry.packageFamily) return process.packageFamily == entry.packageFamily;
    return entry.executableKey && process.imagePath &&
           samePath(nonPackagedKey(*process.imagePath), *entry.executableKey);
  };
  const auto inSession = [&](const ProcessImage& process) {
    return std::find(sessionPids.begin(), sessionPids.end(), process.pid) != sessionPids.end();
  };
  // The applications in use that no session speaks for.
  std::vector<const ConsentEntry*> unnamed;
  for (const ConsentEntry& entry : entries) {
    if (!inUseNow(entry)) continue;
    const bool spokenFor = std::any_of(
        processes.begin(), processes.end(),
        [&](const auto& process) { return inSession(process) && names(entry, process); });
    if (!spokenFor) unnamed.push_back(&entry);
  }
  std::vector<std::int32_t> pids;
  // Going through the processes, not the entries, keeps their order and adds each element at most
  // once, even when two entries name it.
  for (const ProcessImage& process : processes) {
    if (std::any_of(unnamed.begin(), unnamed.end(),
                    [&](const ConsentEntry* entry) { return names(*entry, process); })) {
      pids.push_back(process.pid);
    }
  }
  return pids;
}

}  // namespace micwho::platform::windows
