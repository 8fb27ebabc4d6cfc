#include "audio_scan/process_order.h"

#include <algorithm>

namespace micwho {

void sortByDisplayName(std::vector<ActiveInputProcess>& processes,
                       platform::TextServices& text) {
  std::stable_sort(processes.begin(), processes.end(),
                   [&text](const ActiveInputProcess& a,
                           const ActiveInputProcess& b) {
                     if (text.canonicallyEqual(a.appName, b.appName)) {
                       return a.pid < b.pid;
                     }
                     return text.localizedCaseInsensitiveCompare(
                                a.appName, b.appName) ==
                            platform::ComparisonResult::ascending;
                   });
}

}  // namespace micwho
