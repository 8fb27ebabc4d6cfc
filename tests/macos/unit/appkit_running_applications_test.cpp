/*
 * Scripts application records into the simulated Mac and checks that the macOS lookup hands back
 * the same texts, absences and missing records. Each test starts from a reset Mac with one scan;
 * lookUp writes a record there and queries the backend at once, so the answer can be compared with
 * the script.
 */
#include "platform/macos/appkit_running_applications.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/macos/sim/simulated_mac.h"

namespace micwho {
namespace {

using platform::RunningApplication;
using testing::PlatformCall;
using testing::simulatedMac;

// Letters beyond ASCII, quotes, a space and a percent sign show that texts are neither re-encoded,
// escaped nor read as a format.
const RunningApplication kZoom{"Zoom \xC3\x9C \"Meetings\"", "us.zoom.xos",
                               "/Applications/zoom.us.app/Contents/MacOS/zo\xC3\xB6m 100%"};

class AppKitRunningApplicationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    simulatedMac() = {};
    simulatedMac().system.addScan();
  }

  // A repeated pid overwrites the earlier record, so one test can run several records under 501.
  std::optional<RunningApplication> lookUp(std::int32_t pid, RunningApplication record) {
    simulatedMac().system.scans.front().applications[pid] = std::move(record);
    return applications.runningApplication(pid);
  }

  platform::macos::AppKitRunningApplications applications;
};

TEST_F(AppKitRunningApplicationsTest, MapsEachTextToItsField) {
  // The largest signed 32-bit pid shows that the number is not narrowed on its way.
  const std::optional<RunningApplication> found = lookUp(2147483647, kZoom);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->localizedName, kZoom.localizedName);
  EXPECT_EQ(found->bundleIdentifier, kZoom.bundleIdentifier);
  EXPECT_EQ(found->executablePath, kZoom.executablePath);
  ASSERT_EQ(simulatedMac().system.calls.size(), 1u);
  EXPECT_EQ(simulatedMac().system.calls[0].kind, PlatformCall::Kind::application);
  EXPECT_EQ(simulatedMac().system.calls[0].pid, 2147483647);
}

TEST_F(AppKitRunningApplicationsTest, NilTextsAreAbsent) {
  const RunningApplication cases[] = {
      {std::nullopt, kZoom.bundleIdentifier, kZoom.executablePath},
      {kZoom.localizedName, std::nullopt, kZoom.executablePath},
      {kZoom.localizedName, kZoom.bundleIdentifier, std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
      {"", "", std::nullopt},  // empty is not absent
  };
  for (const RunningApplication& record : cases) {
    const std::optional<RunningApplication> found = lookUp(501, record);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->localizedName, record.localizedName);
    EXPECT_EQ(found->bundleIdentifier, record.bundleIdentifier);
    EXPECT_EQ(found->executablePath, record.executablePath);
  }
}

TEST_F(AppKitRunningApplicationsTest, NoApplicationIsNoRecord) {
  // With a record under 501, the miss for 502 shows that the lookup goes by pid.
  lookUp(501, kZoom);
  EXPECT_FALSE(applications.runningApplication(502));
}

}  // namespace
}  // namespace micwho
