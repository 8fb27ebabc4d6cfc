// The scan's cost as the number of capturing processes grows: every object
// running input, distinct pids, names in random order.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>

#include "app/report_line.h"
#include "audio_scan/active_input_scan.h"
#include "tests/fake/fake_platform.h"

namespace {

using micwho::testing::FakePlatform;

void scriptCapturingProcesses(FakePlatform& fake, int count) {
  // The fixed seed makes repeated runs of one build measure the same pids and names.
  std::mt19937 random(1);
  std::vector<micwho::platform::AudioObjectID> objects;
  std::vector<std::int32_t> pids;
  for (int i = 0; i < count; ++i) {
    objects.push_back(static_cast<micwho::platform::AudioObjectID>(100 + i));
    // With distinct pids no entry replaces another in the scan's map, so a count of 100 yields 100
    // records, pids 1000 to 1099.
    pids.push_back(1000 + i);
  }
  // Without the shuffle, pids would rise in step with the object ids.
  std::shuffle(pids.begin(), pids.end(), random);
  auto& scan = fake.system.addScan().liveDevice(objects);
  // Zoom and zoom differ only in case, and one word is not ASCII, so the sort by name meets more
  // than plain lowercase text.
  const char* const words[] = {"Zoom",     "zoom",    "Teams", "Caf\xC3\xA9", "Discord",
                               "Chromium", "firefox", "OBS",   "Audacity",    "Signal"};
  for (int i = 0; i < count; ++i) {
    const auto pid = pids[static_cast<std::size_t>(i)];
    scan.capturing(objects[static_cast<std::size_t>(i)], pid);
    scan.applications[pid] = {
        std::string(words[random() % 10]) + " " + std::to_string(random() % 100000),
        "org.example.app" + std::to_string(pid), "/usr/lib/app" + std::to_string(pid) + "/bin/app"};
  }
}

void BM_Scan(benchmark::State& state) {
  FakePlatform fake;
  scriptCapturingProcesses(fake, static_cast<int>(state.range(0)));
  const auto platform = fake.platform();
  for (auto _ : state) {
    benchmark::DoNotOptimize(micwho::activeInputProcesses(platform));
    // The calls gathered by the fake are emptied between iterations so they do not pile up, with
    // the clock stopped so that clearing them is not measured.
    state.PauseTiming();
    fake.system.calls.clear();
    state.ResumeTiming();
  }
  state.SetComplexityN(state.range(0));
}
// Runs with 100, 1000 and 10000 processes. Filling the pid map and sorting the names both grow as
// N log N, the curve the times are fitted to.
BENCHMARK(BM_Scan)
    ->RangeMultiplier(10)
    ->Range(100, 10000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oNLogN);

// The same scan with the report encoded as JSON; the difference from BM_Scan at an equal count is
// roughly the cost of encoding.
void BM_ScanAndEncode(benchmark::State& state) {
  FakePlatform fake;
  scriptCapturingProcesses(fake, static_cast<int>(state.range(0)));
  const auto platform = fake.platform();
  for (auto _ : state) {
    benchmark::DoNotOptimize(micwho::encodeReport(micwho::currentReport(platform)));
    state.PauseTiming();
    fake.system.calls.clear();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ScanAndEncode)->RangeMultiplier(10)->Range(100, 10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
