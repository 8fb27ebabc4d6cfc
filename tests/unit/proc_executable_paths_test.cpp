#include "platform/linux/proc_executable_paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/unit/running_copy.h"

namespace micwho::platform {
namespace {

namespace fs = std::filesystem;
using testing::RunningCopy;

std::string pathOf(pid_t pid) {
  char buffer[kPathBufferSize];
  const int length = ProcExecutablePaths().pidPath(pid, buffer, sizeof buffer);
  return length > 0 ? std::string(buffer, static_cast<std::size_t>(length)) : "";
}

// The kernel marks an unlinked executable's path with " (deleted)", a suffix
// that a real file name may also end in.
TEST(ProcExecutablePaths, GivesThePathTheExecutableWasStartedFrom) {
  const struct {
    const char* what;
    const char* name;
    void (*afterStart)(const RunningCopy&);
  } cases[] = {
      {"in place", "rec", [](const RunningCopy&) {}},
      {"unlinked", "rec", [](const RunningCopy& copy) { fs::remove(copy.path()); }},
      {"named with the suffix", "rec (deleted)", [](const RunningCopy&) {}},
      {"named with the suffix, unlinked", "rec (deleted)",
       [](const RunningCopy& copy) { fs::remove(copy.path()); }},
      {"unlinked, another link left", "rec",
       [](const RunningCopy& copy) {
         // The second link keeps the file's link count above zero after the started name is gone.
         fs::create_hard_link(copy.path(), copy.folder() / "other");
         fs::remove(copy.path());
       }},
      {"unlinked, a stranger under the marked name", "rec",
       [](const RunningCopy& copy) {
         // The new file sits at exactly the path the kernel now reports, so finding a file there
         // does not prove that it is the running program.
         fs::remove(copy.path());
         std::ofstream(copy.folder() / "rec (deleted)") << "not the program";
       }},
  };
  for (const auto& c : cases) {
    RunningCopy copy(c.name);
    ASSERT_GT(copy.pid(), 0) << c.what;
    c.afterStart(copy);
    EXPECT_EQ(pathOf(copy.pid()), copy.path().string()) << c.what;
  }
}

// The kernel cuts a link's text at the buffer's size without saying so: a
// path that fills the buffer may have been cut, and is no path at all.
TEST(ProcExecutablePaths, APathThatDoesNotFitIsNotFoundNeverCut) {
  RunningCopy copy("rec");
  ASSERT_GT(copy.pid(), 0);
  const std::string whole = copy.path().string();
  const auto pathIn = [&](std::uint32_t size) {
    std::string buffer(size, '\0');
    const int length = ProcExecutablePaths().pidPath(copy.pid(), buffer.data(), size);
    return length > 0 ? buffer.substr(0, static_cast<std::size_t>(length)) : "";
  };
  // The path is read whole first: room for it and its terminating zero is
  // enough, and a byte less gives nothing rather than a cut path.
  EXPECT_EQ(pathIn(static_cast<std::uint32_t>(whole.size()) + 2), whole);
  EXPECT_EQ(pathIn(static_cast<std::uint32_t>(whole.size()) + 1), whole);
  for (std::size_t shortBy = 1; shortBy <= 2; ++shortBy) {
    EXPECT_EQ(pathIn(static_cast<std::uint32_t>(whole.size() + 1 - shortBy)), "") << shortBy;
  }
}

}  // namespace
}  // namespace micwho::platform
