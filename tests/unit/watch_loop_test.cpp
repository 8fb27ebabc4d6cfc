/*
 * Runs the whole program with --watch on a fake platform and checks what it writes, when it sleeps
 * and what it returns. A WatchRun scripts one scan per pass and a parent that stays for just that
 * many; run() then goes on until the parent or the reader has gone, or scans have failed five
 * times in a row. Reports go to descriptor 1 and failures to descriptor 2, so the two are compared
 * apart.
 */
#include <gtest/gtest.h>

#include "app/micwho_run.h"
#include "audio_scan/audio_constants.h"
#include "tests/fake/fake_platform.h"

namespace micwho {
namespace {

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
struct WatchRun {
  FakePlatform fake;
  int status = -1;

  explicit WatchRun(const std::vector<Pass>& passes) {
    // One more 100 than there are passes, then a 1: the parent is looked at once at the start and
    // again before each pass, and a changed id ends the watch. With no passes the list is 100, 1,
    // and nothing is scanned.
    fake.process.parentIDs.assign(passes.size() + 1, 100);
    fake.process.parentIDs.push_back(1);
    for (const Pass pass : passes) {
      auto& scan = fake.system.addScan();
      if (pass == Pass::reportA || pass == Pass::reportB) {
        const std::int32_t pid = pass == Pass::reportA ? 7 : 8;
        scan.liveDevice({10}).capturing(10, pid);
        scan.paths[pid] = pass == Pass::reportA ? "/usr/bin/arecord" : "/usr/bin/brecord";
      } else if (pass == Pass::nothing) {
        // Object 0 is CoreAudio's unknown object: there is no default input device, so nothing can
        // be recording.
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
    // Report and newline come as a pair of writes, hence the step of two. If the last newline is
    // missing, the check below fails instead of reading past the end.
    const auto writes = fake.process.writesTo(1);
    std::vector<std::string> result;
    for (std::size_t i = 0; i < writes.size(); i += 2) {
      EXPECT_EQ(i + 1 < writes.size() ? writes[i + 1] : "", "\n");
      result.push_back(writes[i]);
    }
    return result;
  }
  std::vector<std::string> errors() const { return fake.process.writesTo(2); }
};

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
}

// A report is compared with the last line written, so A, B, A gives three lines and A, A gives
// one. Each pass is followed by one sleep of 1.0, also when it wrote nothing.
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
    EXPECT_EQ(watch.fake.process.sleeps, std::vector<double>(c.passes.size(), 1.0));
  }
}

// The last line is remembered across failures, so an equal report after them is not written again.
// Four is the most to try here, since a fifth in a row ends the watch.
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

// Eight failures in all but no more than four in a row, so the watch goes through its nine passes
// and ends with status 0.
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
  EXPECT_EQ(watch.fake.process.sleeps, std::vector<double>(9, 1.0));
}

// A sixth failure is scripted so that a watch that runs on would show. The fifth writes its count
// line and then the final diagnostic, which words the same error differently.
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
  EXPECT_EQ(watch.fake.process.sleeps, std::vector<double>(4, 1.0));
  EXPECT_EQ(watch.fake.system.count(testing::PlatformCall::Kind::data), 5u);
}

TEST(WatchLoop, EndsWhenTheReaderHasGone) {
  WatchRun watch({Pass::reportA, Pass::reportA, Pass::reportB, Pass::reportA});
  // The first A is written, the second is equal and writes nothing, and B's write finds the reader
  // gone. The watch ends there without a pause, so there are two sleeps, not three.
  watch.fake.process.readerGoneAtOutputWrite = 2;  // the second report line
  watch.run();
  EXPECT_EQ(watch.status, 0);
  EXPECT_EQ(watch.lines(), std::vector<std::string>{kLineA});
  EXPECT_EQ(watch.fake.process.sleeps, std::vector<double>(2, 1.0));
  EXPECT_TRUE(watch.errors().empty());
}

// A long watch keeps only its last line: under LeakSanitizer this run must
// end with nothing lost, whatever the number of passes.
TEST(WatchLoop, AHundredChangingPassesWriteAHundredLines) {
  std::vector<Pass> passes;
  for (int i = 0; i < 100; ++i) {
    // A, B, nothing in turn: no pass equals the one before, so each must write.
    passes.push_back(i % 3 == 0 ? Pass::reportA : i % 3 == 1 ? Pass::reportB : Pass::nothing);
  }
  WatchRun watch(passes);
  watch.run();
  EXPECT_EQ(watch.status, 0);
  EXPECT_EQ(watch.lines().size(), 100u);
  EXPECT_EQ(watch.fake.process.sleeps.size(), 100u);
}

}  // namespace
}  // namespace micwho
