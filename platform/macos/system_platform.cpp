#include "platform/system_platform.h"

#include "platform/core_audio/hal_capture_source.h"
#include "platform/macos/appkit_running_applications.h"
#include "platform/macos/core_audio_hardware.h"
#include "platform/macos/foundation_text_services.h"
#include "platform/macos/hal_change_events.h"
#include "platform/macos/kqueue_process_services.h"
#include "platform/macos/libproc_executable_paths.h"

namespace micwho::platform {

Platform systemPlatform() {
  static macos::KqueueProcessServices process;
  // Never destroyed, nor what it listens through: the HAL may call a
  // listener on its own thread while the process exits.
  static auto& audio = *new macos::CoreAudioHardware;
  static HalCaptureSource capture(audio);
  static auto& events = *new macos::HalChangeEvents(audio, capture, process.endSignals());
  static macos::AppKitRunningApplications applications;
  static macos::LibprocExecutablePaths executablePaths;
  static macos::FoundationTextServices text;
  return {capture, applications, executablePaths, text, process, events};
}

}  // namespace micwho::platform
