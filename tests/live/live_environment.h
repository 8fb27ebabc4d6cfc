// What the live fixture tells a test program through its environment.
#pragma once

#include <cstdlib>
#include <string>

namespace micwho::live {

inline std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// Whether the fixture's server runs: it leaves a mark where it could not be
// started here.
inline bool serverRuns() {
  const std::string runtime = environment("MICWHO_LIVE_RUNTIME");
  return !runtime.empty() && std::system(("test -e " + runtime + "/unavailable").c_str()) != 0;
}

}  // namespace micwho::live
