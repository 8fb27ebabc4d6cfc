#pragma once

#include <vector>

#include "platform/text_services.h"
#include "report/active_input_process.h"

namespace micwho {

// Report order: by display name, case-insensitively under the user's locale;
// names equal under canonical equivalence by pid. A stable sort, so records
// that neither rule orders keep the order they came in.
void sortByDisplayName(std::vector<ActiveInputProcess>& processes, platform::TextServices& text);

}  // namespace micwho
