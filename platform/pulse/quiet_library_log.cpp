#include "platform/pulse/quiet_library_log.h"

#include <fcntl.h>
#include <unistd.h>

namespace micwho::platform::pulse {
namespace {

// Both are opened once and kept: a watch quiets the library around every
// wait and every read, and a file opened and closed each time costs more
// than the two descriptor moves.
struct Descriptors {
  int nowhere = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  int standardError = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
};

const Descriptors& descriptors() {
  static const Descriptors kept;
  return kept;
}

int depth = 0;

}  // namespace

QuietLibraryLog::QuietLibraryLog() {
  const Descriptors& kept = descriptors();
  if (kept.nowhere < 0 || kept.standardError < 0) return;
  quieted_ = depth > 0 || ::dup2(kept.nowhere, STDERR_FILENO) >= 0;
  if (quieted_) ++depth;
}

QuietLibraryLog::~QuietLibraryLog() {
  if (quieted_ && --depth == 0) ::dup2(descriptors().standardError, STDERR_FILENO);
}

}  // namespace micwho::platform::pulse
