/*
 * Hands each service to the streams, the clock or the end signals; both streams and the pause
 * share one end_, so the parent given to endWaitsWhenGone can end any of their later waits.
 */
#include "platform/posix/posix_process_services.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace micwho::platform {

void holdClosedStandardStreams() {
  // open returns the lowest free number, so going upwards gives each closed stream its own number
  // back.
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) ::open("/dev/null", O_RDONLY);
  }
}

PosixProcessServices::PosixProcessServices() { holdClosedStandardStreams(); }

WriteResult PosixProcessServices::writeStandardOutput(std::string_view bytes) {
  return output_.write(bytes, end_);
}

void PosixProcessServices::writeStandardError(std::string_view bytes) { error_.write(bytes, end_); }

std::int32_t PosixProcessServices::parentProcessID() { return ::getppid(); }

void PosixProcessServices::endWaitsWhenGone(std::int32_t parent) { end_.watch(parent); }

Wake PosixProcessServices::sleepFor(double seconds) {
  std::vector<pollfd> nothing;
  return pollUntil(nothing, seconds, end_);
}

double PosixProcessServices::monotonicSeconds() { return steadySeconds(); }

}  // namespace micwho::platform
