#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace micwho::platform {

// What the system knows of a process as an application. Texts are UTF-8 as
// the system hands them over; each may be missing.
struct RunningApplication {
  std::optional<std::string> localizedName;
  std::optional<std::string> bundleIdentifier;
  std::optional<std::string> executablePath;
};

class RunningApplications {
 public:
  virtual ~RunningApplications() = default;

  virtual std::optional<RunningApplication> runningApplication(std::int32_t pid) = 0;
};

}  // namespace micwho::platform
