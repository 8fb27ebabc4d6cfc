// A parent of `micwho --watch`: prints which processes start, stop or change
// while they capture audio input.
//
//   watch_changes [MICWHO]    (MICWHO defaults to micwho on PATH)
//
// Build with: c++ -std=c++20 watch_changes.cpp -o watch_changes
// (nlohmann/json.hpp: Debian's nlohmann-json3-dev).
//
// micwho writes one line at start and then one per change, so every line is
// news. It ends by itself when this program goes, however that happens:
// nothing here needs to stop it.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

extern char** environ;

namespace {

using Processes = std::map<long long, nlohmann::json>;  // by pid

std::string describe(const nlohmann::json& process) {
  return process.at("appName").get<std::string>() + " (pid " +
         std::to_string(process.at("pid").get<long long>()) + ")";
}

void printChanges(const Processes& before, const Processes& after) {
  for (const auto& [pid, process] : before) {
    if (!after.contains(pid)) std::cout << "stopped: " << describe(process) << '\n';
  }
  for (const auto& [pid, process] : after) {
    if (!before.contains(pid)) std::cout << "started: " << describe(process) << '\n';
  }
  for (const auto& [pid, process] : after) {
    const auto earlier = before.find(pid);
    if (earlier != before.end() && earlier->second != process) {
      std::cout << "changed: " << describe(process) << '\n';
    }
  }
  std::cout.flush();
}

// Starts `micwho --watch` writing into a pipe. The read end stays with us
// alone: were micwho to hold it too, it could not tell when we stop reading.
pid_t startWatcher(const char* micwho, int& readEnd) {
  int ends[2];
  if (pipe(ends) != 0) return -1;
  fcntl(ends[0], F_SETFD, FD_CLOEXEC);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, ends[1]);
  char watch[] = "--watch";
  char* arguments[] = {const_cast<char*>(micwho), watch, nullptr};
  pid_t pid = -1;
  const int error = posix_spawnp(&pid, micwho, &actions, nullptr, arguments, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(ends[1]);
  if (error != 0) {
    close(ends[0]);
    errno = error;
    return -1;
  }
  readEnd = ends[0];
  return pid;
}

}  // namespace

int main(int argc, char** argv) {
  const char* micwho = argc > 1 ? argv[1] : "micwho";
  int readEnd = -1;
  const pid_t watcher = startWatcher(micwho, readEnd);
  if (watcher < 0) {
    std::cerr << "cannot start " << micwho << ": " << std::strerror(errno) << '\n';
    return 1;
  }
  std::cout << "watching: micwho pid " << watcher << std::endl;

  FILE* lines = fdopen(readEnd, "r");
  char* line = nullptr;
  size_t capacity = 0;
  Processes capturing;
  // A line is complete at its line feed; getline waits for it.
  while (getline(&line, &capacity, lines) != -1) {
    const auto report = nlohmann::json::parse(line);
    Processes now;
    for (const auto& process : report.at("processes")) {
      now.emplace(process.at("pid").get<long long>(), process);
    }
    printChanges(capturing, now);
    capturing = std::move(now);
  }
  std::free(line);
  std::fclose(lines);

  // End of file: micwho ended, and its standard error has said why.
  int status = 0;
  waitpid(watcher, &status, 0);
  std::cout << "micwho ended with status "
            << (WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status)) << '\n';
}
