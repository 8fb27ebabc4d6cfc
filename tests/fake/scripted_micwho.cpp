// micwho's real entry point over a scripted audio system, for tests that
// watch the process from outside: its writes, its exit status, its timing.
// Output, parent id and sleep are the real ones.
#include <cstdlib>
#include <string_view>
#include <vector>

#include "app/micwho_run.h"
#include "platform/core_audio/hal_capture_source.h"
#include "platform/icu/icu_text_services.h"
#include "platform/posix/polling_change_events.h"
#include "platform/posix/posix_process_services.h"
#include "tests/fake/scenario_file.h"

int main(int argc, char** argv) {
  using namespace micwho;
  testing::ScriptedSystem system;
  testing::loadScenarioFromEnvironment(system, "scripted micwho");
  platform::HalCaptureSource capture(system);
  platform::icu::IcuTextServices text;
  platform::PosixProcessServices process;
  platform::PollingChangeEvents events(process);
  const std::vector<std::string_view> arguments(argv, argv + argc);
  std::exit(runMicwho({capture, system, system, text, process, events}, arguments));
}
