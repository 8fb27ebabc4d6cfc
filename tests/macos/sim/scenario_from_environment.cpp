// Linked into micwho-macos-sim only: before main runs, the simulated Mac reads
// the scenario file that MICWHO_SCENARIO names, with micwho-scripted's rules
// and exit status for a scenario that cannot be used, and runs it on the
// HAL's own clock, logging to the file MICWHO_SIM_LOG names, if any.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>

#include "tests/fake/scenario_file.h"
#include "tests/macos/sim/simulated_mac.h"

namespace {

const bool kScenarioLoaded = [] {
  try {
    const char* scenario = std::getenv("MICWHO_SCENARIO");
    if (scenario == nullptr) throw std::runtime_error("MICWHO_SCENARIO is not set");
    micwho::testing::loadScenario(scenario, micwho::testing::simulatedMac().system);
    const char* log = std::getenv("MICWHO_SIM_LOG");
    micwho::testing::runScenarioOnClock(log != nullptr ? log : "");
  } catch (const std::exception& error) {
    std::fprintf(stderr, "simulated Mac: %s\n", error.what());
    std::exit(64);
  }
  return true;
}();

}  // namespace
