#include "platform/linux/proc_processes.h"

#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <cmath>

#include "tests/unit/linux/running_copy.h"

namespace micwho::platform {
namespace {

double bootSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_BOOTTIME, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// What /proc says of a process, checked against what the kernel says
// elsewhere: its start time against the boot clock read around its start,
// whatever its name (one that closes a parenthesis and holds spaces, as the
// fields after the name are split on them).
TEST(ProcProcesses, AProcessIdentityIsWhatTheKernelSays) {
  const double before = bootSeconds();
  testing::RunningCopy copy("rec) 1 2 (3 4");
  const double after = bootSeconds();
  ASSERT_GT(copy.pid(), 0);
  const std::optional<ProcessIdentity> identity = readProcessIdentity(copy.pid());
  ASSERT_TRUE(identity);
  const auto ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
  EXPECT_GE(identity->startTime, static_cast<std::uint64_t>(std::floor(before * ticks)));
  EXPECT_LE(identity->startTime, static_cast<std::uint64_t>(std::ceil(after * ticks)));
  ASSERT_FALSE(identity->namespacePIDs.empty());
  EXPECT_EQ(identity->namespacePIDs.front(), copy.pid());
  EXPECT_EQ(identity->uid, ::getuid());
  EXPECT_EQ(identity->executable, copy.path().string());
  EXPECT_EQ(identity->executableName, "rec) 1 2 (3 4");
  EXPECT_FALSE(identity->exited);
}

}  // namespace
}  // namespace micwho::platform
