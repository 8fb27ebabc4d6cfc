// micwho's real entry point over the Windows backend's capture source, whose
// sessions answer from a scenario file (ScriptedAudioSessions) and whose
// privacy store is empty, as Wine's is. Output, parent id, sleep and text
// services are micwho-scripted's, so that the two differ only in how they
// ask who captures.
#include <cstdlib>
#include <string_view>
#include <vector>

#include "app/micwho_run.h"
#include "platform/icu/icu_text_services.h"
#include "platform/posix/polling_change_events.h"
#include "platform/posix/posix_process_services.h"
#include "platform/windows/windows_capture_source.h"
#include "tests/fake/scenario_file.h"
#include "tests/windows/scripted_audio_sessions.h"

namespace {

class EmptyStore final : public micwho::platform::windows::ConsentStore {
 public:
  std::vector<micwho::platform::windows::ConsentEntry> microphoneEntries() override { return {}; }
};

// Never asked: with no entry in use, no process is looked up by its image.
class NoProcessImages final : public micwho::platform::windows::ProcessImages {
 public:
  std::vector<micwho::platform::windows::ProcessImage> runningProcesses() override { std::abort(); }
  bool samePath(std::string_view, std::string_view) override { std::abort(); }
};

}  // namespace

int main(int argc, char** argv) {
  using namespace micwho;
  testing::ScriptedSystem system;
  testing::loadScenarioFromEnvironment(system, "scripted windows micwho");
  testing::ScriptedAudioSessions sessions(system);
  EmptyStore store;
  NoProcessImages images;
  platform::windows::WindowsCaptureSource capture(sessions, store, images);
  platform::icu::IcuTextServices text;
  platform::PosixProcessServices process;
  platform::PollingChangeEvents events(process);
  const std::vector<std::string_view> arguments(argv, argv + argc);
  std::exit(runMicwho({capture, system, system, text, process, events}, arguments));
}
