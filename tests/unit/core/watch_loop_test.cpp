#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "app/micwho_run.h"
#include "platform/core_audio/audio_vocabulary.h"
#include "tests/fake/fake_platform.h"

namespace micwho {
namespace {

using platform::kAudioHardwarePropertyDefaultInputDevice;
using platform::kAudioObjectSystemObject;
using testing::FakePlatform;
using testing::PropertyScript;

enum class Pass { reportA, reportB, nothing, failure };

const std::string kLineA =
    R"({"micActive":true,"processes":[{"appName":"arecord","executable":"\/usr\/bin\/arecord","pid":7}]})";
// As long as kLineA: a change must be seen in the bytes, not only in the length.
const std::string kLineB =
    R"({"micActive":true,"processes":[{"appName":"brecord","executable":"\/usr\/bin\/brecord","pid":8}]})";
const std::string kLineNothing = R"({"micActive":false,"processes":[]})";
const std::string kFailure = "osStatus(-50, \"read default input device\")";

// Scripts one scan per pass, and a parent that stays for exactly those passes.
// The audio service tells of no changes unless a test says so: the watch then
// looks again a second after each successful scan.
struct WatchRun {
  FakePlatform fake;
  int status = -1;

  explicit WatchRun(const std::vector<Pass>& passes) {
    fake.events.hears = false;
    fake.process.parentIDs.assign(passes.size() + 1, 100);
    fake.process.parentIDs.push_back(1);
    for (const Pass pass : passes) {
      auto& scan = fake.system.addScan();
      if (pass == Pass::reportA || pass == Pass::reportB) {
        const std::int32_t pid = pass == Pass::reportA ? 7 : 8;
        scan.liveDevice({10}).capturing(10, pid);
        scan.paths[pid] = pass == Pass::reportA ? "/usr/bin/arecord" : "/usr/bin/brecord";
      } else if (pass == Pass::nothing) {
        scan.value(kAudioObjectSystemObject, kAudioHardwarePropertyDefaultInputDevice, 0);
      } else {
        PropertyScript failing;
        failing.status = -50;
        scan.property(kAudioObjectSystemObject, kAudioHardwarePropertyDefaultInputDevice, failing);
      }
    }
  }

  WatchRun& run() {
    const std::vector<std::string_view> arguments{"micwho", "--watch"};
    status = runMicwho(fake.platform(), arguments);
    return *this;
  }

  // Report lines as written: each is the bytes, then "\n" on its own.
  std::vector<std::string> lines() const {
    const auto writes = fake.process.writesTo(1);
    std::vector<std::string> result;
    for (std::size_t i = 0; i < writes.size(); i += 2) {
      EXPECT_EQ(i + 1 < writes.size() ? writes[i + 1] : "", "\n");
      result.push_back(writes[i]);
    }
    return result;
  }
  std::vector<std::string> errors() const { return fake.process.writesTo(2); }
  // Each scan starts with its read of the default input device.
  std::size_t scans() const {
    const auto& calls = fake.system.calls;
    return static_cast<std::size_t>(std::count_if(calls.begin(), calls.end(), [](const auto& c) {
      return c.kind == testing::PlatformCall::Kind::data &&
             c.selector == kAudioHardwarePropertyDefaultInputDevice;
    }));
  }
};

std::vector<double> seconds(std::size_t count) { return std::vector<double>(count, 1.0); }

std::string failureLine(int count) {
  return "CoreAudio scan failed (" + std::to_string(count) + "/5): " + kFailure + "\n";
}

TEST(WatchLoop, ParentGoneBeforeTheFirstPassEndsQuietly) {
  WatchRun watch({});
  watch.run();
  EXPECT_EQ(watch.status, 0);
  EXPECT_TRUE(watch.fake.process.writes.empty());
  EXPECT_TRUE(watch.fake.system.calls.empty());
  EXPECT_TRUE(watch.fake.process.sleeps.empty());
  EXPECT_TRUE(watch.fake.events.waits.empty());
}

TEST(WatchLoop, WritesALineOnlyWhenTheReportChanges) {
  const struct {
    std::vector<Pass> passes;
    std::vector<std::string> lines;
  } cases[] = {
      {{Pass::nothing}, {kLineNothing}},
      {{Pass::reportA, Pass::reportA}, {kLineA}},
      {{Pass::reportA, Pass::reportB, Pass::reportA}, {kLineA, kLineB, kLineA}},
      {{Pass::reportA, Pass::nothing, Pass::nothing, Pass::reportA},
       {kLineA, kLineNothing, kLineA}},
  };
  for (const auto& c : cases) {
    WatchRun watch(c.passes);
    watch.run();
    EXPECT_EQ(watch.status, 0);
    EXPECT_EQ(watch.lines(), c.lines);
    EXPECT_TRUE(watch.errors().empty());
    EXPECT_EQ(watch.fake.events.waits, seconds(c.passes.size()));
  }
}

TEST(WatchLoop, FailuresBetweenEqualReportsWriteOnlyFailureLines) {
  for (int failures = 1; failures <= 4; ++failures) {
    std::vector<Pass> passes{Pass::reportA};
    passes.insert(passes.end(), static_cast<std::size_t>(failures), Pass::failure);
    passes.push_back(Pass::reportA);
    WatchRun watch(passes);
    watch.run();
    EXPECT_EQ(watch.status, 0);
    EXPECT_EQ(watch.lines(), std::vector<std::string>{kLineA});
    std::vector<std::string> expected;
    for (int i = 1; i <= failures; ++i) expected.push_back(failureLine(i));
    EXPECT_EQ(watch.errors(), expected);
  }
}

TEST(WatchLoop, ASuccessResetsTheFailureCount) {
  std::vector<Pass> passes(4, Pass::failure);
  passes.push_back(Pass::nothing);
  passes.insert(passes.end(), 4, Pass::failure);
  WatchRun watch(passes);
  watch.run();
  EXPECT_EQ(watch.status, 0);
  const std::vector<std::string> expected{failureLine(1), failureLine(2), failureLine(3),
                                          failureLine(4), failureLine(1), failureLine(2),
                                          failureLine(3), failureLine(4)};
  EXPECT_EQ(watch.errors(), expected);
  EXPECT_EQ(watch.lines(), std::vector<std::string>{kLineNothing});
  EXPECT_EQ(watch.fake.process.sleeps, seconds(8));
  EXPECT_EQ(watch.fake.events.waits, seconds(1));
}

TEST(WatchLoop, GivesUpOnTheFifthFailureInARow) {
  WatchRun watch(std::vector<Pass>(6, Pass::failure));
  watch.run();
  EXPECT_EQ(watch.status, 1);
  EXPECT_TRUE(watch.fake.process.writesTo(1).empty());
  const std::vector<std::string> expected{
      failureLine(1), failureLine(2), failureLine(3),
      failureLine(4), failureLine(5), "read default input device failed with OSStatus -50\n"};
  EXPECT_EQ(watch.errors(), expected);
  // A pause after each of the first four; none after the fifth, nor a sixth scan.
  EXPECT_EQ(watch.fake.process.sleeps, seconds(4));
  EXPECT_EQ(watch.fake.system.count(testing::PlatformCall::Kind::data), 5u);
}

TEST(WatchLoop, EndsWhenTheReaderHasGone) {
  WatchRun watch({Pass::reportA, Pass::reportA, Pass::reportB, Pass::reportA});
  watch.fake.process.outputEndsAtWrite = 2;  // the second report line
  watch.run();
  EXPECT_EQ(watch.status, 0);
  EXPECT_EQ(watch.lines(), std::vector<std::string>{kLineA});
  EXPECT_EQ(watch.fake.events.waits, seconds(2));
  EXPECT_TRUE(watch.errors().empty());
}

// A long watch keeps only its last line: under LeakSanitizer this run must
// end with nothing lost, whatever the number of passes.
TEST(WatchLoop, AHundredChangingPassesWriteAHundredLines) {
  std::vector<Pass> passes;
  for (int i = 0; i < 100; ++i) {
    passes.push_back(i % 3 == 0 ? Pass::reportA : i % 3 == 1 ? Pass::reportB : Pass::nothing);
  }
  WatchRun watch(passes);
  watch.run();
  EXPECT_EQ(watch.status, 0);
  EXPECT_EQ(watch.lines().size(), 100u);
  EXPECT_EQ(watch.fake.events.waits.size(), 100u);
}

// Where the audio service tells of its changes, the watch waits for them
// without end, answers the first event of a burst at once and gathers the
// rest of it for a few milliseconds into one more scan.
using platform::Wake;
constexpr double kForever = std::numeric_limits<double>::infinity();

WatchRun& hearing(WatchRun& watch, std::vector<testing::ScriptedChangeEvents::Happening> script) {
  watch.fake.events.hears = true;
  watch.fake.events.script.assign(script.begin(), script.end());
  return watch;
}

TEST(WatchLoop, AnswersTheFirstEventOfABurstAtOnceAndTheRestWithOneMoreScan) {
  WatchRun watch({Pass::reportA, Pass::reportB, Pass::reportB, Pass::reportB, Pass::reportA});
  // The parent stays for five passes.
  watch.fake.process.parentIDs = {100, 100, 100, 100, 100, 100, 1};
  hearing(watch, {{5.000, Wake::changed},
                  {5.0105, Wake::changed},
                  {5.012, Wake::changed},
                  {5.015, Wake::changed},
                  {7.000, Wake::changed},
                  {9.000, Wake::changed}})
      .run();
  EXPECT_EQ(watch.status, 0);
  EXPECT_EQ(watch.scans(), 5u);
  // An event that changes nothing writes no line.
  EXPECT_EQ(watch.lines(), (std::vector<std::string>{kLineA, kLineB, kLineA}));
  ASSERT_GE(watch.fake.events.waits.size(), 5u);
  // The first answer does not wait: the next wait is for the next event,
  // and only the rest of the burst is gathered.
  EXPECT_EQ(watch.fake.events.waits[0], kForever);
  EXPECT_EQ(watch.fake.events.waits[1], kForever);
  EXPECT_GT(watch.fake.events.waits[2], 0.0);
  EXPECT_LE(watch.fake.events.waits[2], 0.008);
  EXPECT_TRUE(watch.fake.process.sleeps.empty());
}

TEST(WatchLoop, EventsTooFarApartForOneBurstGetAScanEach) {
  WatchRun watch({Pass::reportA, Pass::reportB, Pass::reportA});
  hearing(watch, {{5.000, Wake::changed}, {5.050, Wake::changed}}).run();
  EXPECT_EQ(watch.scans(), 3u);
  EXPECT_EQ(watch.lines(), (std::vector<std::string>{kLineA, kLineB, kLineA}));
}

TEST(WatchLoop, TheParentsExitAndTheReadersGoingEndTheWait) {
  const struct {
    Wake wake;
    std::vector<std::int32_t> parentIDs;
    std::size_t parentTests;
  } cases[] = {
      // The parent's id decides, once its exit is seen.
      {Wake::parentMayHaveGone, {100, 100, 1}, 3},
      // Nobody reads any more: the watch ends at once.
      {Wake::readerGone, {100, 100, 100}, 2},
  };
  for (const auto& c : cases) {
    WatchRun watch({Pass::reportA, Pass::reportB});
    watch.fake.process.parentIDs = c.parentIDs;
    hearing(watch, {{3.0, c.wake}}).run();
    EXPECT_EQ(watch.status, 0);
    EXPECT_EQ(watch.scans(), 1u);
    EXPECT_EQ(watch.lines(), std::vector<std::string>{kLineA});
    EXPECT_EQ(watch.fake.process.waitsEndWhenGone, 100);
    EXPECT_EQ(watch.fake.events.waits, std::vector<double>{kForever});
  }
}

// The rest of a burst is gathered only while the parent stays: its exit ends
// the gathering at once, with no wait for the rest of the 8 ms.
TEST(WatchLoop, TheParentsExitEndsTheGatheringOfABurst) {
  WatchRun watch({Pass::reportA, Pass::reportB});
  hearing(watch, {{5.000, Wake::changed}, {5.010, Wake::changed}, {5.012, Wake::parentMayHaveGone}})
      .run();
  EXPECT_EQ(watch.status, 0);
  EXPECT_EQ(watch.scans(), 2u);
  EXPECT_EQ(watch.lines(), (std::vector<std::string>{kLineA, kLineB}));
  ASSERT_EQ(watch.fake.events.waits.size(), 3u);
  EXPECT_EQ(watch.fake.events.waits[2], 0.008);
  EXPECT_EQ(watch.fake.process.clock, 5.012);
}

TEST(WatchLoop, FailedScansStillPauseASecondWhenEventsAreHeard) {
  WatchRun watch({Pass::failure, Pass::failure, Pass::reportA});
  hearing(watch, {{10.0, Wake::changed}}).run();
  EXPECT_EQ(watch.errors(), (std::vector<std::string>{failureLine(1), failureLine(2)}));
  EXPECT_EQ(watch.fake.process.sleeps, seconds(2));
  EXPECT_EQ(watch.lines(), std::vector<std::string>{kLineA});
}

// A wait inside the scan itself (the audio service's reply) ends alike.
TEST(WatchLoop, AScanCutShortEndsTheWatchWithoutAFailureLine) {
  const struct {
    Wake reason;
    std::vector<std::int32_t> parentIDs;
  } cases[] = {
      {Wake::parentMayHaveGone, {100, 100, 1}},
      // The parent stays: the reader's going alone ends the watch.
      {Wake::readerGone, {100, 100, 100, 100, 1}},
  };
  for (const auto& [reason, parentIDs] : cases) {
    FakePlatform fake;
    fake.process.parentIDs = parentIDs;
    testing::ThrowingCapture capture(platform::WaitCutShort{reason});
    const platform::Platform platform{capture,   fake.system,  fake.system,
                                      fake.text, fake.process, fake.events};
    const std::vector<std::string_view> arguments{"micwho", "--watch"};
    EXPECT_EQ(runMicwho(platform, arguments), 0);
    EXPECT_EQ(capture.scans, 1);
    EXPECT_TRUE(fake.process.writes.empty());
  }
}

// Each service names itself and tells its failure in its own words; the
// watch only counts.
TEST(WatchLoop, FailureLinesAreInTheCaptureSourcesOwnWords) {
  FakePlatform fake;
  fake.process.parentIDs = {100};
  testing::ThrowingCapture capture(testing::ThrowingCapture::Error(
      "connect to the sound server failed: Connection refused", "refused, as told in a watch"));
  const platform::Platform platform{capture,   fake.system,  fake.system,
                                    fake.text, fake.process, fake.events};
  const std::vector<std::string_view> arguments{"micwho", "--watch"};
  EXPECT_EQ(runMicwho(platform, arguments), 1);
  std::vector<std::string> expected;
  for (int n = 1; n <= 5; ++n) {
    expected.push_back("sound server scan failed (" + std::to_string(n) +
                       "/5): refused, as told in a watch\n");
  }
  expected.push_back("connect to the sound server failed: Connection refused\n");
  EXPECT_EQ(fake.process.writesTo(2), expected);
  EXPECT_TRUE(fake.process.writesTo(1).empty());
  EXPECT_EQ(capture.scans, 5);
}

TEST(WatchLoop, AReportLineThatCannotBeWrittenIsNotRemembered) {
  // The parent's exit cuts the first line short; its bytes are not taken
  // for written, so the same report is written once the wait goes on.
  WatchRun cut({Pass::reportA, Pass::reportA});
  cut.fake.process.outputEndsAtWrite = 0;
  cut.fake.process.outputEndsWith = platform::WriteOutcome::parentMayHaveGone;
  cut.run();
  EXPECT_EQ(cut.status, 0);
  EXPECT_EQ(cut.scans(), 2u);
  EXPECT_EQ(cut.fake.process.outputWriteAttempts, 2u);

  // Any other failure ends the watch as the failure it is.
  WatchRun failing({Pass::reportA});
  failing.fake.process.outputEndsAtWrite = 0;
  failing.fake.process.outputEndsWith = platform::WriteOutcome::failed;
  failing.run();
  EXPECT_EQ(failing.status, 1);
  EXPECT_EQ(failing.errors(),
            std::vector<std::string>{"Unexpected error: write to standard output: scripted\n"});
}

}  // namespace
}  // namespace micwho
