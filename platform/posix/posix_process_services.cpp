#include "platform/posix/posix_process_services.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <ctime>

namespace micwho::platform {
namespace {

enum class WriteOutcome { written, readerGone, failed };

// One write request for the whole sequence; the loop only finishes what a
// signal or a full pipe cut short.
WriteOutcome writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno == EPIPE ? WriteOutcome::readerGone : WriteOutcome::failed;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return WriteOutcome::written;
}

}  // namespace

bool PosixProcessServices::writeStandardOutput(std::string_view bytes) {
  return writeAll(STDOUT_FILENO, bytes) != WriteOutcome::readerGone;
}

void PosixProcessServices::writeStandardError(std::string_view bytes) {
  writeAll(STDERR_FILENO, bytes);
}

std::int32_t PosixProcessServices::parentProcessID() { return ::getppid(); }

void PosixProcessServices::sleepFor(double seconds) {
  double whole = 0;
  const double fraction = std::modf(seconds, &whole);
  timespec remaining{static_cast<time_t>(whole), static_cast<long>(fraction * 1e9)};
  while (::nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}

}  // namespace micwho::platform
