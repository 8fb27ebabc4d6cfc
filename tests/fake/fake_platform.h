#pragma once

#include "platform/icu/icu_text_services.h"
#include "tests/fake/scripted_platform.h"

namespace micwho::testing {

// A scripted system with the real text services and a recording process.
struct FakePlatform {
  ScriptedSystem system;
  platform::IcuTextServices text;
  RecordingProcess process;
  ScriptedChangeEvents events{process};

  platform::Platform platform() { return {system, system, system, text, process, events}; }
};

}  // namespace micwho::testing
