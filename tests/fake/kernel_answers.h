#pragma once

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

#if defined(__x86_64__)
#define MICWHO_SECCOMP_ARCH AUDIT_ARCH_X86_64
#elif defined(__aarch64__)
#define MICWHO_SECCOMP_ARCH AUDIT_ARCH_AARCH64
#else
#error "the filters know the system call numbers of x86-64 and arm64 only"
#endif

#ifndef SYS_pidfd_getfd
#define SYS_pidfd_getfd 438
#endif
#ifndef SYS_pidfd_open
#define SYS_pidfd_open 434
#endif
#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77
#endif

namespace micwho::testing {

// Installs a filter for this thread and all it starts, after a check that
// the call comes through the table whose numbers the filter knows: a call
// through another architecture's table could reach the same call under
// another number, and ends the process. There is no way back, so tests call
// these in a child process, or a launcher before it execs.
template <std::size_t N>
bool installFilter(const sock_filter (&calls)[N]) {
  sock_filter filter[3 + N] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, MICWHO_SECCOMP_ARCH, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
  };
  for (std::size_t i = 0; i < N; ++i) filter[3 + i] = calls[i];
  sock_fprog program{};
  program.len = static_cast<unsigned short>(3 + N);
  program.filter = filter;
  // Without it an unprivileged process may not install a filter.
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Makes the kernel answer pidfd_getfd with EPERM, as Yama does
// (ptrace_scope 1 for a process that is not the target's ancestor, 2 and 3
// for everyone), while fd tables stay readable: what a desktop's kernel
// policy may do to micwho.
inline bool refusePidfdGetfd() {
  // x32's calls reach the x86-64 table with this bit set.
  constexpr unsigned kX32Bit = 0x40000000U;
  const sock_filter calls[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_pidfd_getfd, 1, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_pidfd_getfd | kX32Bit, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  return installFilter(calls);
}

// Makes getsockopt(SOL_SOCKET, SO_PEERPIDFD) answer `error` as older
// kernels do: ENOPROTOOPT before 6.5, which knows no such option; ESRCH
// from 6.5 to 6.15 for a peer that has been reaped, whose pid another
// process may have taken since.
inline bool answerPeerPidfdWith(int error) {
  constexpr std::size_t kArgument1 = offsetof(seccomp_data, args) + sizeof(std::uint64_t);
  constexpr std::size_t kArgument2 = offsetof(seccomp_data, args) + 2 * sizeof(std::uint64_t);
  const sock_filter calls[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_getsockopt, 0, 4),
      // The low halves of level and optname, which the kernel takes as ints.
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kArgument1),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SOL_SOCKET, 0, 2),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kArgument2),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SO_PEERPIDFD, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K,
               SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & SECCOMP_RET_DATA)),
  };
  return installFilter(calls);
}

// Makes the kernel answer as one before 5.3 does, which knows no pidfds:
// pidfd_open and pidfd_getfd are unknown calls (ENOSYS), and SO_PEERPIDFD
// an unknown option (ENOPROTOOPT).
inline bool knowNoPidfds() {
  constexpr std::size_t kArgument1 = offsetof(seccomp_data, args) + sizeof(std::uint64_t);
  constexpr std::size_t kArgument2 = offsetof(seccomp_data, args) + 2 * sizeof(std::uint64_t);
  const sock_filter calls[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_pidfd_open, 8, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_pidfd_getfd, 7, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_getsockopt, 0, 4),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kArgument1),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SOL_SOCKET, 0, 2),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kArgument2),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SO_PEERPIDFD, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOPROTOOPT & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA)),
  };
  return installFilter(calls);
}

}  // namespace micwho::testing
