/*
 * Runs runMicwho from its arguments to its exit status on a FakePlatform and checks what went to
 * which stream. Each test scripts its scans and failures first, then runs, then reads the recorded
 * writes, sleeps and waits. Stream 1 carries the report and stream 2 the diagnostics. A one-shot
 * run whose scan fails still writes the empty report and returns 1, while a watch that gives up
 * writes no such line.
 */
#include "app/micwho_run.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/core_audio/audio_vocabulary.h"
#include "tests/fake/fake_platform.h"

namespace micwho {
namespace {

using platform::kAudioHardwarePropertyDefaultInputDevice;
using platform::kAudioObjectSystemObject;
using platform::OSStatus;
using testing::FakePlatform;
using testing::PropertyScript;

// Serves two meanings: nothing is capturing, or the scan failed and this is the fallback. Only the
// exit status and stream 2 tell them apart.
const std::string kEmptyReport = R"({"micActive":false,"processes":[]})";

int run(FakePlatform& fake, std::vector<std::string_view> arguments) {
  return runMicwho(fake.platform(), arguments);
}

// Must come before the run. A scan starts with its read of the default input device, so an error
// status here fails it at once.
void failDefaultDeviceRead(FakePlatform& fake, OSStatus status) {
  PropertyScript script;
  script.status = status;
  fake.system.addScan().property(kAudioObjectSystemObject, kAudioHardwarePropertyDefaultInputDevice,
                                 script);
}

TEST(OneShotRun, WritesTheReportThenALineFeedInTwoWrites) {
  FakePlatform fake;
  // Process object 10 belongs to pid 7 and 11 to pid 8, yet the report lists pid 8 first: its name
  // arec sorts ahead of zrec.
  auto& script = fake.system.addScan().liveDevice({10, 11}).capturing(10, 7).capturing(11, 8);
  script.paths[7] = "/usr/bin/zrec";
  script.paths[8] = "/usr/bin/arec";
  EXPECT_EQ(run(fake, {"micwho"}), 0);
  const std::string report =
      R"({"micActive":true,"processes":[{"appName":"arec","executable":"\/usr\/bin\/arec","pid":8},{"appName":"zrec","executable":"\/usr\/bin\/zrec","pid":7}]})";
  EXPECT_EQ(fake.process.writesTo(1), (std::vector<std::string>{report, "\n"}));
  EXPECT_TRUE(fake.process.writesTo(2).empty());
  EXPECT_TRUE(fake.process.sleeps.empty());
}

TEST(OneShotRun, NoProcessIsAnEmptyReportAndStatusZero) {
  FakePlatform fake;
  // The read succeeds and gives device 0, which means no input device; that is an answer and not a
  // failure, hence status 0.
  fake.system.addScan().value(kAudioObjectSystemObject, kAudioHardwarePropertyDefaultInputDevice,
                              0);
  EXPECT_EQ(run(fake, {"micwho", "--verbose"}), 0);
  EXPECT_EQ(fake.process.writesTo(1), (std::vector<std::string>{kEmptyReport, "\n"}));
}

// Another service's failure, in its own words, takes the same course.
TEST(OneShotRun, AnotherServicesFailureIsItsOwnDiagnosticLine) {
  FakePlatform fake;
  testing::ThrowingCapture capture(testing::ThrowingCapture::Error(
      "connect to the sound server failed: Connection refused", "not for one-shot runs"));
  // run() cannot be used here: it takes fake.platform(), while this test needs its own capture
  // source in the first place.
  const platform::Platform platform{capture,   fake.system,  fake.system,
                                    fake.text, fake.process, fake.events};
  const std::vector<std::string_view> arguments{"micwho"};
  EXPECT_EQ(runMicwho(platform, arguments), 1);
  ASSERT_EQ(fake.process.writes.size(), 3u);
  EXPECT_EQ(fake.process.writes[0].stream, 2);
  EXPECT_EQ(fake.process.writes[0].bytes,
            "connect to the sound server failed: Connection refused\n");
  EXPECT_EQ(fake.process.writesTo(1), (std::vector<std::string>{kEmptyReport, "\n"}));
}

TEST(OneShotRun, FailureWritesOneDiagnosticThenTheFallbackLine) {
  // Statuses are printed as signed decimal numbers, down to the smallest 32-bit one, -2147483648.
  const std::pair<OSStatus, const char*> statuses[] = {
      {-50, "read default input device failed with OSStatus -50\n"},
      {-2147483647 - 1, "read default input device failed with OSStatus -2147483648\n"},
      {1852797029, "read default input device failed with OSStatus 1852797029\n"}};
  for (const auto& [status, line] : statuses) {
    FakePlatform fake;
    failDefaultDeviceRead(fake, status);
    EXPECT_EQ(run(fake, {"micwho"}), 1);
    ASSERT_EQ(fake.process.writes.size(), 3u);
    EXPECT_EQ(fake.process.writes[0].stream, 2);
    EXPECT_EQ(fake.process.writes[0].bytes, line);
    EXPECT_EQ(fake.process.writesTo(1), (std::vector<std::string>{kEmptyReport, "\n"}));
  }
}

// A report that never reached its reader is no report: the status says so.
TEST(OneShotRun, AReportThatCannotBeWrittenIsAFailure) {
  for (const auto outcome : {platform::WriteOutcome::failed, platform::WriteOutcome::readerGone}) {
    FakePlatform fake;
    fake.system.addScan().value(kAudioObjectSystemObject, kAudioHardwarePropertyDefaultInputDevice,
                                0);
    // Counted from 0, so the first write to standard output is the one that fails, after a scan
    // that succeeded.
    fake.process.outputEndsAtWrite = 0;
    fake.process.outputEndsWith = outcome;
    EXPECT_EQ(run(fake, {"micwho"}), 1);
    EXPECT_EQ(fake.process.writesTo(2),
              std::vector<std::string>{"Unexpected error: write to standard output: scripted\n"});
  }
}

TEST(WatchRun, FailureReachingTheEntryPointWritesNoFallbackLine) {
  FakePlatform fake;
  failDefaultDeviceRead(fake, -50);
  EXPECT_EQ(run(fake, {"micwho", "--watch"}), 1);
  EXPECT_TRUE(fake.process.writesTo(1).empty());
  const auto errors = fake.process.writesTo(2);
  // Five counted scan failures, then the line a one-shot run would write. The single scripted scan
  // serves all five attempts.
  ASSERT_EQ(errors.size(), 6u);
  EXPECT_EQ(errors.back(), "read default input device failed with OSStatus -50\n");
}

TEST(ModeSelection, OnlyAnExactWatchArgumentSelectsWatchMode) {
  // Position and repetition do not matter, and the first argument is compared too: a lone
  // "--watch" selects the mode. The lists below in once are near misses, and the empty one shows
  // that not even a program name is required.
  const std::vector<std::vector<std::string_view>> watching = {{"micwho", "--watch"},
                                                               {"--watch"},
                                                               {"micwho", "x", "--watch", "y"},
                                                               {"micwho", "--watch", "--watch"}};
  const std::vector<std::vector<std::string_view>> once = {{"micwho"},
                                                           {"micwho", "--Watch"},
                                                           {"micwho", "--watch=1"},
                                                           {"micwho", "x--watch"},
                                                           {"micwho", "--watch "},
                                                           {"micwho", "-watch"},
                                                           {}};
  for (const auto& arguments : watching) {
    FakePlatform fake;
    // The first reading is the parent to watch, each scan needs one more 100, and the 1 ends the
    // loop: three 100s give two scans.
    fake.process.parentIDs = {100, 100, 100, 1};
    fake.system.addScan().value(kAudioObjectSystemObject, kAudioHardwarePropertyDefaultInputDevice,
                                0);
    EXPECT_EQ(run(fake, arguments), 0);
    EXPECT_EQ(fake.process.waitsEndWhenGone, 100);
    // With device 0 a scan makes a single data read, so counting reads counts scans. The second
    // report equals the first and is not written again.
    EXPECT_EQ(fake.system.count(testing::PlatformCall::Kind::data), 2u);  // two scans
    EXPECT_EQ(fake.process.writesTo(1).size(), 2u);                       // one line
  }
  for (const auto& arguments : once) {
    FakePlatform fake;
    fake.system.addScan().value(kAudioObjectSystemObject, kAudioHardwarePropertyDefaultInputDevice,
                                0);
    EXPECT_EQ(run(fake, arguments), 0);
    EXPECT_EQ(fake.process.waitsEndWhenGone, std::nullopt);
    EXPECT_TRUE(fake.events.waits.empty());
    EXPECT_TRUE(fake.process.writesTo(2).empty());
    EXPECT_EQ(fake.process.writesTo(1).size(), 2u);
  }
}

// An error of another kind than the scan's still gets a diagnostic line.
class ThrowingApplications final : public platform::RunningApplications {
 public:
  std::optional<platform::RunningApplication> runningApplication(std::int32_t) override {
    throw std::runtime_error("lookup broke");
  }
};

TEST(OneShotRun, OtherErrorsAreReportedAsUnexpected) {
  FakePlatform fake;
  // One capturing process is scripted so that there is a pid to look up.
  fake.system.addScan().liveDevice({10}).capturing(10, 7);
  ThrowingApplications applications;
  const platform::Platform platform{fake.capture, applications, fake.system,
                                    fake.text,    fake.process, fake.events};
  const std::vector<std::string_view> arguments{"micwho"};
  EXPECT_EQ(runMicwho(platform, arguments), 1);
  // An error of this kind gets the prefix; a scan error is printed in its own words. The fallback
  // report follows either way.
  EXPECT_EQ(fake.process.writesTo(2), std::vector<std::string>{"Unexpected error: lookup broke\n"});
  EXPECT_EQ(fake.process.writesTo(1), (std::vector<std::string>{kEmptyReport, "\n"}));
}

}  // namespace
}  // namespace micwho
