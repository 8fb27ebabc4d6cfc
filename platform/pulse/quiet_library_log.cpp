#include "platform/pulse/quiet_library_log.h"

#include <fcntl.h>
#include <unistd.h>

namespace micwho::platform::pulse {

QuietLibraryLog::QuietLibraryLog() {
  const int nowhere = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (nowhere < 0) return;
  saved_ = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  if (saved_ >= 0 && ::dup2(nowhere, STDERR_FILENO) < 0) {
    ::close(saved_);
    saved_ = -1;
  }
  ::close(nowhere);
}

QuietLibraryLog::~QuietLibraryLog() {
  if (saved_ < 0) return;
  ::dup2(saved_, STDERR_FILENO);
  ::close(saved_);
}

}  // namespace micwho::platform::pulse
