#include "platform/linux/proc_executable_paths.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace micwho::platform {
namespace {

namespace fs = std::filesystem;

// A copy of sleep(1) under the given name in a folder of its own, running
// until the end of the test.
class RunningCopy {
 public:
  explicit RunningCopy(const std::string& name) {
    std::string pattern = (fs::temp_directory_path() / "micwho-exe-XXXXXX").string();
    folder_ = ::mkdtemp(pattern.data());
    path_ = folder_ / name;
    fs::copy_file("/bin/sleep", path_);
    fs::permissions(path_, fs::perms::owner_exec, fs::perm_options::add);
    const std::string program = path_.string();
    char* const argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("60"), nullptr};
    if (::posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv, nullptr) != 0) pid_ = 0;
  }
  ~RunningCopy() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    fs::remove_all(folder_);
  }

  pid_t pid() const { return pid_; }
  const fs::path& folder() const { return folder_; }
  const fs::path& path() const { return path_; }

 private:
  fs::path folder_;
  fs::path path_;
  pid_t pid_ = 0;
};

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
         fs::create_hard_link(copy.path(), copy.folder() / "other");
         fs::remove(copy.path());
       }},
      {"unlinked, a stranger under the marked name", "rec",
       [](const RunningCopy& copy) {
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
