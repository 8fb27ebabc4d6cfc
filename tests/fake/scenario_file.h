#pragma once

#include <string>
#include <string_view>

#include "tests/fake/scripted_platform.h"

namespace micwho::testing {

// Reads the scans of a scenario file (tests/README.md shows the format) into
// the scripted system. Throws std::runtime_error when the file is not usable.
void loadScenario(const std::string& path, ScriptedSystem& system);
// The same from the file's text.
void readScenario(std::string_view text, ScriptedSystem& system);

}  // namespace micwho::testing
