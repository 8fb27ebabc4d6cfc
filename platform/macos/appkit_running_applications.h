#pragma once

#include "platform/running_applications.h"

namespace micwho::platform::macos {

// NSRunningApplication by pid. Every Objective-C object of a lookup lives in
// that lookup's autorelease pool, so a watch that runs for hours keeps none.
class AppKitRunningApplications final : public RunningApplications {
 public:
  std::optional<RunningApplication> runningApplication(std::int32_t pid) override;
};

}  // namespace micwho::platform::macos
