#pragma once

#include "platform/core_audio/hal_capture_source.h"
#include "platform/icu/icu_text_services.h"
#include "tests/fake/scripted_platform.h"

namespace micwho::testing {

// A scripted system, asked through the HAL capture source, with the real
// text services and a recording process.
struct FakePlatform {
  ScriptedSystem system;
  platform::HalCaptureSource capture{system};
  platform::icu::IcuTextServices text;
  RecordingProcess process;
  ScriptedChangeEvents events{process};

  platform::Platform platform() { return {capture, system, system, text, process, events}; }
};

}  // namespace micwho::testing
