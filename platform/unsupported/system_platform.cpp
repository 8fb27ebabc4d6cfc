#include "platform/system_platform.h"

#include "platform/icu/icu_text_services.h"
#include "platform/posix/polling_change_events.h"
#include "platform/posix/posix_process_services.h"
#include "platform/unsupported/unsupported_audio_hardware.h"

namespace micwho::platform {
namespace {

// No application records and no paths: the scan never asks, since it finds
// no input device.
class NoRunningApplications final : public RunningApplications {
 public:
  std::optional<RunningApplication> runningApplication(std::int32_t) override {
    return std::nullopt;
  }
};

class NoExecutablePaths final : public ExecutablePaths {
 public:
  int pidPath(std::int32_t, char*, std::uint32_t) override { return 0; }
};

}  // namespace

Platform systemPlatform() {
  static UnsupportedAudioHardware audio;
  static NoRunningApplications applications;
  static NoExecutablePaths executablePaths;
  static IcuTextServices text;
  static PosixProcessServices process;
  static PollingChangeEvents events(process);
  return {audio, applications, executablePaths, text, process, events};
}

}  // namespace micwho::platform
