#pragma once

#include <vector>

#include "report/active_input_process.h"

namespace micwho {

// One report. Callers set micActive from the list; the record enforces nothing.
struct Report {
  bool micActive;
  std::vector<ActiveInputProcess> processes;
};

}  // namespace micwho
