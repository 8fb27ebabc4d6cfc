// micwho's real entry point over the Windows backend's capture source, whose
// sessions answer from a scenario file (ScriptedAudioSessions). Its privacy
// store and running processes are each scan's `windows` entry, where there
// is one: `store`, the entries ({"family" or "key", "start", "stop"}), and
// `images`, by pid, each process's "path" and "family". A scan without a
// store has none, as Wine has none. Output, parent id, sleep and text
// services are micwho-scripted's, so that the two differ only in how they
// ask who captures.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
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

using micwho::platform::windows::ConsentEntry;
using micwho::platform::windows::ProcessImage;
using nlohmann::json;

std::optional<std::string> textOf(const json& record, const char* name) {
  if (!record.contains(name)) return std::nullopt;
  return record[name].get<std::string>();
}

// Each scan's `windows` entry, read from the scenario file beside the
// scripted system, which says which scan is under way.
class ScriptedWindows final : public micwho::platform::windows::ConsentStore,
                              public micwho::platform::windows::ProcessImages {
 public:
  ScriptedWindows(const micwho::testing::ScriptedSystem& system, const char* file)
      : system_(system) {
    std::ifstream in(file);
    const json scenario = json::parse(in);
    for (const json& scan : scenario.at("scans")) {
      scans_.push_back(scan.value("windows", json::object()));
    }
  }

  std::optional<std::vector<ConsentEntry>> microphoneEntries() override {
    const json& scan = current();
    if (!scan.contains("store")) return std::nullopt;
    std::vector<ConsentEntry> entries;
    for (const json& entry : scan["store"]) {
      entries.push_back({textOf(entry, "family"), textOf(entry, "key"),
                         entry.value("start", std::uint64_t{0}),
                         entry.value("stop", std::uint64_t{0})});
    }
    return entries;
  }

  std::vector<ProcessImage> runningProcesses() override {
    std::vector<ProcessImage> processes;
    const json images = current().value("images", json::object());
    for (const auto& [pid, image] : images.items()) {
      processes.push_back({std::stoi(pid), textOf(image, "path"), textOf(image, "family")});
    }
    return processes;
  }

  // As NTFS compares names, for the ASCII the scenarios use.
  bool samePath(std::string_view left, std::string_view right) override {
    return std::equal(left.begin(), left.end(), right.begin(), right.end(), [](char a, char b) {
      return std::toupper(static_cast<unsigned char>(a)) ==
             std::toupper(static_cast<unsigned char>(b));
    });
  }

 private:
  const json& current() const {
    return scans_.at(std::min(system_.currentIndex(), scans_.size() - 1));
  }

  const micwho::testing::ScriptedSystem& system_;
  std::vector<json> scans_;
};

}  // namespace

int main(int argc, char** argv) {
  using namespace micwho;
  testing::ScriptedSystem system;
  testing::loadScenarioFromEnvironment(system, "scripted windows micwho");
  testing::ScriptedAudioSessions sessions(system);
  ScriptedWindows windows(system, std::getenv("MICWHO_SCENARIO"));
  platform::windows::WindowsCaptureSource capture(sessions, windows, windows);
  platform::icu::IcuTextServices text;
  platform::PosixProcessServices process;
  platform::PollingChangeEvents events(process);
  const std::vector<std::string_view> arguments(argv, argv + argc);
  std::exit(runMicwho({capture, system, system, text, process, events}, arguments));
}
