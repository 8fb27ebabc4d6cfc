#pragma once

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstddef>

#if defined(__x86_64__)
#define MICWHO_SECCOMP_ARCH AUDIT_ARCH_X86_64
#elif defined(__aarch64__)
#define MICWHO_SECCOMP_ARCH AUDIT_ARCH_AARCH64
#else
#error "the filter knows the system call numbers of x86-64 and arm64 only"
#endif

#ifndef SYS_pidfd_getfd
#define SYS_pidfd_getfd 438
#endif

namespace micwho::testing {

// Makes the kernel answer pidfd_getfd with EPERM for this thread and all it
// starts, as Yama does (ptrace_scope 1 for a process that is not the
// target's ancestor, 2 and 3 for everyone), while fd tables stay readable:
// what a desktop's kernel policy may do to micwho. There is no way back, so
// tests call it in a child process, or a launcher before it execs.
inline bool refusePidfdGetfd() {
  // x32's calls reach the x86-64 table with this bit set.
  constexpr unsigned kX32Bit = 0x40000000U;
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      // A call through another architecture's table could reach pidfd_getfd
      // under another number: such a call ends the process.
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, MICWHO_SECCOMP_ARCH, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_pidfd_getfd, 1, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_pidfd_getfd | kX32Bit, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{};
  program.len = static_cast<unsigned short>(sizeof filter / sizeof filter[0]);
  program.filter = filter;
  // Without it an unprivileged process may not install a filter.
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

}  // namespace micwho::testing
