/*
 * Checks that a running process's executable path is reported as it was at the start, whatever
 * then happens to the file. Each case starts a RunningCopy under a given name, alters its folder,
 * and compares the path found for its pid with the original.
 */
#include "platform/linux/proc_executable_paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/unit/linux/running_copy.h"

namespace micwho::platform {
namespace {

namespace fs = std::filesystem;
using testing::RunningCopy;

// A path that cannot be found becomes an empty string, which fails the comparison instead of
// throwing.
std::string pathOf(pid_t pid) { return ProcExecutablePaths().pathOf(pid).value_or(""); }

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
         // The file survives under "other", yet the name it was started from is still expected.
         fs::create_hard_link(copy.path(), copy.folder() / "other");
         fs::remove(copy.path());
       }},
      {"unlinked, a stranger under the marked name", "rec",
       [](const RunningCopy& copy) {
         // Removing comes first, so that the new file bears exactly the path the kernel now shows
         // for the process.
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

}  // namespace
}  // namespace micwho::platform
