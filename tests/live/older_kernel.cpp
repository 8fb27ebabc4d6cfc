// Runs a program as an older kernel runs it: the answers of
// getsockopt(SO_PEERPIDFD), which tells a server's client whether the
// process that connected still runs, as those kernels give them.
//
//   older-kernel before-6.5 PROGRAM [ARGUMENT...]     the option unknown
//                                                     (ENOPROTOOPT), as on
//                                                     Debian 12's 6.1
//   older-kernel reaped-peers PROGRAM [ARGUMENT...]   ESRCH, as 6.5 to 6.15
//                                                     answer for a peer that
//                                                     has been reaped: every
//                                                     peer is taken to have
//                                                     been, so only where the
//                                                     one that matters has
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tests/fake/kernel_answers.h"

int main(int argc, char** argv) {
  int error = 0;
  if (argc >= 3 && std::strcmp(argv[1], "before-6.5") == 0) error = ENOPROTOOPT;
  if (argc >= 3 && std::strcmp(argv[1], "reaped-peers") == 0) error = ESRCH;
  if (error == 0) {
    std::fprintf(stderr, "usage: older-kernel before-6.5|reaped-peers PROGRAM [ARGUMENT...]\n");
    return 2;
  }
  if (!micwho::testing::answerPeerPidfdWith(error)) {
    std::perror("older-kernel: seccomp");
    return 125;
  }
  execvp(argv[2], argv + 2);
  std::perror(argv[2]);
  return 127;
}
