#include "audio_scan/process_order.h"

#include <algorithm>
#include <numeric>

namespace micwho {

// The records are ordered through their indices, so a comparison moves eight
// bytes rather than four strings; each record is moved once at the end.
void sortByDisplayName(std::vector<ActiveInputProcess>& processes, platform::TextServices& text) {
  std::vector<std::size_t> order(processes.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t left, std::size_t right) {
    const ActiveInputProcess& a = processes[left];
    const ActiveInputProcess& b = processes[right];
    // Equal names go by pid. Names that are canonically equivalent always
    // compare the same under the localized comparison, so equality only has
    // to be asked about names it cannot tell apart: the answer is the same,
    // and the costly test stays off the common path.
    switch (text.localizedCaseInsensitiveCompare(a.appName, b.appName)) {
      case platform::ComparisonResult::ascending: return true;
      case platform::ComparisonResult::descending: return false;
      case platform::ComparisonResult::same: break;
    }
    return text.canonicallyEqual(a.appName, b.appName) && a.pid < b.pid;
  });

  std::vector<ActiveInputProcess> sorted;
  sorted.reserve(processes.size());
  for (const std::size_t index : order) sorted.push_back(std::move(processes[index]));
  processes = std::move(sorted);
}

}  // namespace micwho
