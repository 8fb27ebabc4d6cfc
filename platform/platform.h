#pragma once

#include "platform/audio_hardware.h"
#include "platform/change_events.h"
#include "platform/executable_paths.h"
#include "platform/process_services.h"
#include "platform/running_applications.h"
#include "platform/text_services.h"

namespace micwho::platform {

// Everything the tool asks of the operating system.
struct Platform {
  AudioHardware& audio;
  RunningApplications& applications;
  ExecutablePaths& executablePaths;
  TextServices& text;
  ProcessServices& process;
  ChangeEvents& events;
};

}  // namespace micwho::platform
