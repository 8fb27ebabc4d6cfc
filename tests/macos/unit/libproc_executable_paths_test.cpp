#include "platform/macos/libproc_executable_paths.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/macos/sim/simulated_mac.h"

namespace micwho {
namespace {

using testing::PlatformCall;
using testing::simulatedMac;

// libproc takes buffers of 1024 to 4096 bytes and answers 0 for a path that
// does not fit with its zero byte: only the largest holds every path.
TEST(LibprocExecutablePaths, AsksWithTheLargestBufferAndGivesThePathWhole) {
  const struct {
    std::optional<std::string> scripted;
    std::optional<std::string> path;
  } cases[] = {
      {"/usr/bin/rec", "/usr/bin/rec"},
      {std::string(4095, 'x'), std::string(4095, 'x')},
      {std::string(4096, 'x'), std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    simulatedMac() = {};
    simulatedMac().system.addScan();
    if (c.scripted) simulatedMac().system.scans.front().paths[42] = *c.scripted;
    EXPECT_EQ(platform::macos::LibprocExecutablePaths().pathOf(42), c.path);
    ASSERT_EQ(simulatedMac().system.calls.size(), 1u);
    EXPECT_EQ(simulatedMac().system.calls[0].kind, PlatformCall::Kind::path);
    EXPECT_EQ(simulatedMac().system.calls[0].dataSize, 4096u);
  }
}

}  // namespace
}  // namespace micwho
