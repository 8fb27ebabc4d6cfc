#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace micwho {

// One process that is capturing audio input.
struct ActiveInputProcess {
  std::int32_t pid;
  std::string appName;
  std::optional<std::string> bundleId;
  std::optional<std::string> executable;
};

}  // namespace micwho
