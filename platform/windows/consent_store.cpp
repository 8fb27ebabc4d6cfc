/*
 * Finds the running processes that the microphone consent store shows as capturing. pidsInUse
 * first narrows the entries with inUseNow, then tests each process against those left.
 */
#include "platform/windows/consent_store.h"

#include <algorithm>

namespace micwho::platform::windows {

bool inUseNow(const ConsentEntry& entry) {
  return entry.lastUsedTimeStart != 0 && entry.lastUsedTimeStop == 0;
}

std::string nonPackagedPath(std::string_view keyName) {
  std::string path(keyName);
  // The key "C:#Tools#rec.exe" becomes "C:\Tools\rec.exe".
  std::replace(path.begin(), path.end(), '#', '\\');
  return path;
}

std::vector<std::int32_t> pidsInUse(const std::vector<ConsentEntry>& entries,
                                    const std::vector<ProcessImage>& processes,
                                    const SamePath& samePath) {
  // Points into entries, which outlives this local list.
  std::vector<const ConsentEntry*> inUse;
  for (const ConsentEntry& entry : entries) {
    if (inUseNow(entry)) inUse.push_back(&entry);
  }
  const auto named = [&](const ProcessImage& process) {
    return std::any_of(inUse.begin(), inUse.end(), [&](const ConsentEntry* entry) {
      // An entry with a package family is decided by that alone, compared exactly; its path is not
      // consulted. Paths go through samePath.
      if (entry->packageFamily) return process.packageFamily == entry->packageFamily;
      return entry->executablePath && process.imagePath &&
             samePath(*process.imagePath, *entry->executablePath);
    });
  };
  std::vector<std::int32_t> pids;
  if (inUse.empty()) return pids;
  for (const ProcessImage& process : processes) {
    if (named(process)) pids.push_back(process.pid);
  }
  return pids;
}

}  // namespace micwho::platform::windows
