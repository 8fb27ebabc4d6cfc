// Starts a program under a process id that another process held and gave up,
// as the kernel hands out pids again once they wrap. The pid is asked of
// clone3(2) (set_tid), which an ordinary user may do only in a pid namespace
// of their own, while the sound server knows its clients by their pids in
// its own namespace: only root can recycle such a pid at will. The program
// may drop root itself (setpriv) without changing its pid.
//
//   reuse-pid PID PROGRAM [ARGUMENT...]
//
// It waits for the program and ends with its status.
#include <linux/sched.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: reuse-pid PID PROGRAM [ARGUMENT...]\n");
    return 2;
  }
  pid_t wanted = static_cast<pid_t>(std::atoi(argv[1]));
  clone_args arguments{};
  arguments.exit_signal = SIGCHLD;
  arguments.set_tid = reinterpret_cast<std::uintptr_t>(&wanted);
  arguments.set_tid_size = 1;
  const long child = syscall(SYS_clone3, &arguments, sizeof arguments);
  if (child < 0) {
    std::perror("reuse-pid: clone3");
    return 125;
  }
  if (child == 0) {
    execvp(argv[2], argv + 2);
    std::perror(argv[2]);
    _exit(127);
  }
  int status = 0;
  while (waitpid(static_cast<pid_t>(child), &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
