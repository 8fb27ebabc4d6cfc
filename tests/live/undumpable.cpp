// Preloaded into a sound server (LD_PRELOAD on its own command line), makes
// it a process that its own user may not inspect, as hardened servers are:
// its fd table and executable become unreadable and pidfd_getfd(2) on it is
// refused. execve makes a process dumpable again, so this must run in the
// server's own process, after its exec: a preloaded constructor does.
#include <sys/prctl.h>

#include <cstdio>
#include <cstdlib>

namespace {

__attribute__((constructor)) void becomeUndumpable() {
  if (prctl(PR_SET_DUMPABLE, 0) != 0) {
    std::perror("undumpable: prctl");
    std::abort();
  }
}

}  // namespace
