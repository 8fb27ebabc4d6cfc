#include "platform/macos/appkit_running_applications.h"

#import <AppKit/AppKit.h>

#include "platform/macos/foundation_strings.h"

namespace micwho::platform::macos {

std::optional<RunningApplication> AppKitRunningApplications::runningApplication(std::int32_t pid) {
  @autoreleasepool {
    NSRunningApplication* application =
        [NSRunningApplication runningApplicationWithProcessIdentifier:pid];
    if (application == nil) return std::nullopt;
    NSURL* executable = [application executableURL];
    return RunningApplication{utf8Text([application localizedName]),
                              utf8Text([application bundleIdentifier]),
                              executable != nil ? utf8Text([executable path]) : std::nullopt};
  }
}

}  // namespace micwho::platform::macos
