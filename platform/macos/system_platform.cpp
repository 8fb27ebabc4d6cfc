#include "platform/system_platform.h"

#include "platform/core_audio/hal_capture_source.h"
#include "platform/macos/appkit_running_applications.h"
#include "platform/macos/core_audio_hardware.h"
#include "platform/macos/foundation_text_services.h"
#include "platform/macos/libproc_executable_paths.h"
#include "platform/posix/polling_change_events.h"
#include "platform/posix/posix_process_services.h"

namespace micwho::platform {

Platform systemPlatform() {
  static CoreAudioHardware audio;
  static HalCaptureSource capture(audio);
  static AppKitRunningApplications applications;
  static LibprocExecutablePaths executablePaths;
  static FoundationTextServices text;
  static PosixProcessServices process;
  static PollingChangeEvents events(process);
  return {capture, applications, executablePaths, text, process, events};
}

}  // namespace micwho::platform
