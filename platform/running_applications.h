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

// For systems that keep no application records of their own: whatever is
// known of a process comes with it from the audio service, or not at all.
class NoRunningApplications final : public RunningApplications {
 public:
  std::optional<RunningApplication> runningApplication(std::int32_t) override {
    return std::nullopt;
  }
};

}  // namespace micwho::platform
