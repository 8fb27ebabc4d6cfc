#pragma once

#include <string>

#include "tests/fake/scripted_platform.h"

namespace micwho::testing {

// Reads the scans of a scenario file (tests/README.md shows the format) into
// the scripted system. Throws std::runtime_error when the file is not usable.
void loadScenario(const std::string& path, ScriptedSystem& system);

}  // namespace micwho::testing
