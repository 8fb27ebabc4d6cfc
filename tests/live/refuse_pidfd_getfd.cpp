// Runs a program as the kernel runs it under Yama's ptrace_scope 1, 2 or 3:
// pidfd_getfd(2) on the sound server, which is never the program's
// descendant, is refused with EPERM, while the server's fd table stays
// readable. A seccomp filter gives that answer to every pidfd_getfd, so this
// one launcher stands for all three scopes.
//
//   refuse-pidfd-getfd PROGRAM [ARGUMENT...]
#include <unistd.h>

#include <cstdio>

#include "tests/fake/kernel_answers.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: refuse-pidfd-getfd PROGRAM [ARGUMENT...]\n");
    return 2;
  }
  if (!micwho::testing::refusePidfdGetfd()) {
    std::perror("refuse-pidfd-getfd: seccomp");
    return 125;
  }
  execvp(argv[1], argv + 1);
  std::perror(argv[1]);
  return 127;
}
