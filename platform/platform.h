#pragma once

#include "platform/capture_source.h"
#include "platform/change_events.h"
#include "platform/executable_paths.h"
#include "platform/process_services.h"
#include "platform/running_applications.h"
#include "platform/text_services.h"

namespace micwho::platform {

// Everything the tool asks of the operating system.
struct Platform {
  CaptureSource& capture;
  RunningApplications& applications;
  ExecutablePaths& executablePaths;
  TextServices& text;
  ProcessServices& process;
  ChangeEvents& events;
};

}  // namespace micwho::platform
