#include "platform/system_platform.h"

#include "platform/icu/icu_text_services.h"
#include "platform/posix/polling_change_events.h"
#include "platform/posix/posix_process_services.h"

namespace micwho::platform {
namespace {

// A system micwho cannot ask: nothing is ever found capturing, so no
// application record and no path is ever looked up.
class NoCapture final : public CaptureSource {
 public:
  std::vector<CapturingProcess> capturingProcesses() override { return {}; }
  std::string_view serviceName() const override { return "audio"; }
};

class NoExecutablePaths final : public ExecutablePaths {
 public:
  std::optional<std::string> pathOf(std::int32_t) override { return std::nullopt; }
};

}  // namespace

Platform systemPlatform() {
  static NoCapture capture;
  static NoRunningApplications applications;
  static NoExecutablePaths executablePaths;
  static icu::IcuTextServices text;
  static PosixProcessServices process;
  static PollingChangeEvents events(process);
  return {capture, applications, executablePaths, text, process, events};
}

}  // namespace micwho::platform
