// Runs a program as an older kernel runs it: the answers of
// getsockopt(SO_PEERPIDFD), which tells a server whether the process that
// connected still runs, and of the pidfd calls, as those kernels give them.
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
//   older-kernel before-5.3 PROGRAM [ARGUMENT...]     no pidfds at all
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tests/fake/kernel_answers.h"

int main(int argc, char** argv) {
  const auto mode = [&](const char* name) { return argc >= 3 && std::strcmp(argv[1], name) == 0; };
  bool filtered = false;
  if (mode("before-6.5")) {
    filtered = micwho::testing::answerPeerPidfdWith(ENOPROTOOPT);
  } else if (mode("reaped-peers")) {
    filtered = micwho::testing::answerPeerPidfdWith(ESRCH);
  } else if (mode("before-5.3")) {
    filtered = micwho::testing::knowNoPidfds();
  } else {
    std::fprintf(stderr,
                 "usage: older-kernel before-6.5|reaped-peers|before-5.3 PROGRAM [ARGUMENT...]\n");
    return 2;
  }
  if (!filtered) {
    std::perror("older-kernel: seccomp");
    return 125;
  }
  execvp(argv[2], argv + 2);
  std::perror(argv[2]);
  return 127;
}
