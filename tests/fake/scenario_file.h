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
// The file that MICWHO_SCENARIO names, for a program's main; a file that is
// not usable ends the program with status 64, after "<program>: <why>".
void loadScenarioFromEnvironment(ScriptedSystem& system, const char* program);

}  // namespace micwho::testing
