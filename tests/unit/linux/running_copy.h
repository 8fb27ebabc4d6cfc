/*
 * Gives a test a live child process whose executable name and path the test chooses, to compare
 * with what /proc says of it. The constructor makes the folder, copies the program and starts it;
 * the destructor kills and reaps it before it deletes the folder.
 */
#pragma once

#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace micwho::testing {

// A copy of sleep(1) under the given name in a folder of its own, running
// until the end of the test.
class RunningCopy {
 public:
  explicit RunningCopy(const std::string& name) {
    std::string pattern = (std::filesystem::temp_directory_path() / "micwho-exe-XXXXXX").string();
    folder_ = ::mkdtemp(pattern.data());
    path_ = folder_ / name;
    std::filesystem::copy_file("/bin/sleep", path_);
    std::filesystem::permissions(path_, std::filesystem::perms::owner_exec,
                                 std::filesystem::perm_options::add);
    const std::string program = path_.string();
    char* const argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("60"), nullptr};
    // 0 stands for no child: tests check pid() for it, and the destructor must not signal it, as
    // kill() on pid 0 reaches the test's whole process group.
    if (::posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv, nullptr) != 0) pid_ = 0;
  }
  ~RunningCopy() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    std::filesystem::remove_all(folder_);
  }

  pid_t pid() const { return pid_; }
  const std::filesystem::path& folder() const { return folder_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path folder_;
  std::filesystem::path path_;
  pid_t pid_ = 0;
};

}  // namespace micwho::testing
