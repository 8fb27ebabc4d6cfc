// kqueue and kevent for the simulated Mac, over Linux's pidfds and poll, for
// the filters and flags the backend uses, with the behaviour Apple's manual
// gives them: EVFILT_READ (data: the bytes to read), EVFILT_WRITE (data: the
// room to write; EV_EOF once the reader has gone), EVFILT_PROC with
// NOTE_EXIT (dropped once it fired), EV_ADD (again: a change of flags),
// EV_DELETE, EV_ONESHOT and EV_CLEAR (told once of a state until it changes).
// A change list and an event list are never passed together: the backend
// adds one filter per call, and an error then comes back as -1 and errno.
#include <fcntl.h>
#include <poll.h>
#include <sys/event.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

#include "tests/macos/sim/simulated_mac.h"

namespace {

struct Knote {
  uintptr_t ident = 0;
  int16_t filter = 0;
  uint16_t flags = 0;
  int pidfd = -1;         // EVFILT_PROC: the process, as poll watches it
  bool toldRoom = false;  // EV_CLEAR: the room was told and has not run out since
  bool toldEnd = false;   // EV_CLEAR: the reader's end was told
};

std::mutex& queuesLock() {
  static auto& lock = *new std::mutex;
  return lock;
}

std::map<int, std::vector<Knote>>& queues() {
  static auto& all = *new std::map<int, std::vector<Knote>>;
  return all;
}

void require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "simulated kqueue: %s\n", what);
  std::abort();
}

int failWith(int error) {
  errno = error;
  return -1;
}

// What a write to the pipe surely takes now without blocking, on Linux's
// pipes of page-sized slots: a write of one page into a pipe that polls
// writable; more where whole slots are surely free. A packet pipe (O_DIRECT)
// spends a slot on every write, whatever its size.
intptr_t pipeRoom(int fd) {
  const long page = ::sysconf(_SC_PAGESIZE);
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || (flags & O_DIRECT) != 0) return page;
  const long capacity = ::fcntl(fd, F_GETPIPE_SZ);
  int queued = 0;
  if (capacity < 0 || ::ioctl(fd, FIONREAD, &queued) != 0) return page;
  const long used = (queued + page - 1) / page + 1;
  return std::max(page, (capacity / page - used) * page);
}

intptr_t roomOf(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) == 0 && S_ISFIFO(status.st_mode)) return pipeRoom(fd);
  return 0;  // the backend asks only a pipe for its room
}

bool writableNow(int fd) {
  pollfd probe{fd, POLLOUT, 0};
  return ::poll(&probe, 1, 0) == 1 && (probe.revents & POLLOUT) != 0;
}

int change(std::vector<Knote>& knotes, const struct kevent& request) {
  require(request.filter == EVFILT_READ || request.filter == EVFILT_WRITE ||
              request.filter == EVFILT_PROC,
          "a filter the backend does not use");
  require((request.flags & ~(EV_ADD | EV_DELETE | EV_ONESHOT | EV_CLEAR)) == 0,
          "a flag the backend does not use");
  const auto found = std::find_if(knotes.begin(), knotes.end(), [&](const Knote& knote) {
    return knote.ident == request.ident && knote.filter == request.filter;
  });
  if ((request.flags & EV_DELETE) != 0) {
    if (found == knotes.end()) return failWith(ENOENT);
    if (found->pidfd >= 0) ::close(found->pidfd);
    knotes.erase(found);
    return 0;
  }
  require((request.flags & EV_ADD) != 0, "a change that neither adds nor deletes");
  if (found != knotes.end()) {
    found->flags = request.flags;
    return 0;
  }
  Knote knote;
  knote.ident = request.ident;
  knote.filter = request.filter;
  knote.flags = request.flags;
  if (request.filter == EVFILT_PROC) {
    require(request.fflags == NOTE_EXIT, "a process note other than NOTE_EXIT");
    knote.pidfd = static_cast<int>(::syscall(SYS_pidfd_open, request.ident, 0));
    if (knote.pidfd < 0) return -1;  // ESRCH, as kqueue answers for a process gone
  } else if (::fcntl(static_cast<int>(request.ident), F_GETFD) == -1) {
    return failWith(EBADF);
  }
  knotes.push_back(knote);
  return 0;
}

// The poll request that tells of the knote's next event; fd -1 where none
// can come.
pollfd pollOf(Knote& knote) {
  const int fd = static_cast<int>(knote.ident);
  switch (knote.filter) {
    case EVFILT_PROC: return {knote.pidfd, POLLIN, 0};
    case EVFILT_READ: return {fd, POLLIN, 0};
    default: break;
  }
  if ((knote.flags & EV_CLEAR) == 0) return {fd, POLLOUT, 0};
  if (knote.toldEnd) return {-1, 0, 0};
  if (knote.toldRoom && !writableNow(fd)) knote.toldRoom = false;
  // poll reports an error or hang-up unasked.
  return {fd, static_cast<short>(knote.toldRoom ? 0 : POLLOUT), 0};
}

struct kevent eventOf(Knote& knote, short revents) {
  struct kevent event {};
  event.ident = knote.ident;
  event.filter = knote.filter;
  event.flags = knote.flags;
  const int fd = static_cast<int>(knote.ident);
  if (knote.filter == EVFILT_PROC) {
    event.fflags = NOTE_EXIT;
    event.flags |= EV_EOF;
  } else if (knote.filter == EVFILT_READ) {
    int bytes = 0;
    (void)::ioctl(fd, FIONREAD, &bytes);
    event.data = bytes;
    if ((revents & POLLHUP) != 0) event.flags |= EV_EOF;
  } else {
    if ((revents & (POLLERR | POLLHUP)) != 0) {
      event.flags |= EV_EOF;
      knote.toldEnd = true;
    } else {
      event.data = roomOf(fd);
      knote.toldRoom = true;
    }
  }
  return event;
}

int waitFor(std::vector<Knote>& knotes, struct kevent* events, int capacity,
            const struct timespec* timeout) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = timeout == nullptr ? Clock::time_point::max()
                                           : Clock::now() + std::chrono::seconds(timeout->tv_sec) +
                                                 std::chrono::nanoseconds(timeout->tv_nsec);
  for (;;) {
    std::vector<pollfd> polled;
    for (Knote& knote : knotes) polled.push_back(pollOf(knote));
    int milliseconds = -1;
    if (timeout != nullptr) {
      const auto left = std::max(Clock::duration::zero(), deadline - Clock::now());
      milliseconds = static_cast<int>(std::ceil(std::chrono::duration<double>(left).count() * 1e3));
    }
    if (::poll(polled.data(), polled.size(), milliseconds) < 0) return -1;
    int count = 0;
    std::vector<Knote> kept;
    for (std::size_t i = 0; i < knotes.size(); ++i) {
      Knote& knote = knotes[i];
      const short revents = polled[i].revents;
      const bool fired = revents != 0 && (revents & POLLNVAL) == 0 && count < capacity;
      if (fired) events[count++] = eventOf(knote, revents);
      // A closed descriptor takes its filters with it; a process's exit and
      // a one-shot filter go once told.
      const bool drop = (revents & POLLNVAL) != 0 ||
                        (fired && (knote.filter == EVFILT_PROC || (knote.flags & EV_ONESHOT)));
      if (drop && knote.pidfd >= 0) ::close(knote.pidfd);
      if (!drop) kept.push_back(knote);
    }
    knotes = std::move(kept);
    if (count > 0 || Clock::now() >= deadline) return count;
  }
}

}  // namespace

extern "C" {

int kqueue(void) {
  const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  const std::lock_guard<std::mutex> hold(queuesLock());
  queues()[fd].clear();
  return fd;
}

int kevent(int kq, const struct kevent* changelist, int nchanges, struct kevent* eventlist,
           int nevents, const struct timespec* timeout) {
  const bool mayBlock =
      nevents > 0 && (timeout == nullptr || timeout->tv_sec > 0 || timeout->tv_nsec > 0);
  if (mayBlock) micwho::testing::processWaits();
  const std::lock_guard<std::mutex> hold(queuesLock());
  const auto queue = queues().find(kq);
  if (queue == queues().end()) return failWith(EBADF);
  require(nchanges == 0 || nevents == 0, "changes and events in one call");
  for (int i = 0; i < nchanges; ++i) {
    if (change(queue->second, changelist[i]) != 0) return -1;
  }
  if (nevents == 0) return 0;
  return waitFor(queue->second, eventlist, nevents, timeout);
}

}  // extern "C"
