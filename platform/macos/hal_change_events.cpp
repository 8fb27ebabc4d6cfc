/*
 * Carries HAL listener calls from their thread to the waiting one through a non-blocking pipe.
 * hearsChanges opens the pipe before it adds a listener, so that no call finds it missing.
 * waitForChange then waits on the read end, and many calls may end in one wake.
 */
#include "platform/macos/hal_change_events.h"

#include <fcntl.h>
#include <sys/event.h>
#include <unistd.h>

#include <utility>

namespace micwho::platform::macos {
namespace {

bool makeNonBlockingAndPrivate(int fd) {
  return ::fcntl(fd, F_SETFL, O_NONBLOCK) == 0 && ::fcntl(fd, F_SETFD, FD_CLOEXEC) == 0;
}

}  // namespace

bool HalChangeEvents::openPipe() {
  if (told_) return true;
  int ends[2];
  if (::pipe(ends) != 0) return false;
  if (!makeNonBlockingAndPrivate(ends[0]) || !makeNonBlockingAndPrivate(ends[1])) {
    ::close(ends[0]);
    ::close(ends[1]);
    return false;
  }
  told_ = FileDescriptor(ends[0]);
  tell_ = ends[1];
  return true;
}

void HalChangeEvents::propertiesChanged() noexcept {
  // A full pipe already holds the news.
  const char changed = 1;
  (void)::write(tell_, &changed, 1);
}

void HalChangeEvents::drain() {
  char bytes[64];
  while (::read(told_.get(), bytes, sizeof bytes) > 0) {
  }
}

bool HalChangeEvents::hearsChanges() {
  if (!openPipe()) return false;
  const HalListeners::Outcome outcome = listeners_.follow(capture_.objectsRead());
  lookAgain_ = lookAgain_ || outcome.added;
  return outcome.complete && end_.hearsParentExit();
}

Wake HalChangeEvents::waitForChange(double seconds) {
  // A change between the scan and the adding of its listener may have gone untold, so the next
  // wait returns at once.
  if (std::exchange(lookAgain_, false)) return Wake::changed;
  const Wake wake = end_.waitFor(told_ ? told_.get() : -1, EVFILT_READ, seconds);
  // Emptied before returning: a call that comes later leaves a byte that ends the next wait.
  if (wake == Wake::changed) drain();
  return wake;
}

}  // namespace micwho::platform::macos
