/*
 * Loops over a stream's partial writes until no bytes are left, waiting only after a request that
 * took nothing; an end signal or a lasting error stops it with part possibly written.
 */
#include "platform/posix/whole_writes.h"

#include <cerrno>
#include <cstring>
#include <string>

namespace micwho::platform {

WriteResult writeWhole(std::string_view bytes, const char* name,
                       const std::function<long(std::string_view)>& writeOnce,
                       const std::function<Wake()>& awaitRoom) {
  const auto failure = [name](WriteOutcome outcome, int error) {
    return WriteResult{outcome, std::string("write to ") + name + ": " + std::strerror(error)};
  };
  while (!bytes.empty()) {
    const long written = writeOnce(bytes);
    if (written > 0) {
      // If 4 of 10 bytes went out, the next request starts at the fifth.
      bytes.remove_prefix(static_cast<std::size_t>(written));
      continue;
    }
    // A result of 0 sets no errno, so it counts as a full stream and waits instead of spinning.
    const int error = written < 0 ? errno : EAGAIN;
    if (error == EINTR) continue;
    if (error == EPIPE) return failure(WriteOutcome::readerGone, error);
    if (error != EAGAIN && error != EWOULDBLOCK) return failure(WriteOutcome::failed, error);
    // Full, or a write that took nothing: wait until the reader makes room.
    switch (awaitRoom()) {
      case Wake::parentMayHaveGone: return {WriteOutcome::parentMayHaveGone, ""};
      case Wake::readerGone: return failure(WriteOutcome::readerGone, EPIPE);
      default: break;
    }
  }
  // Empty input also ends here, as written.
  return {};
}

}  // namespace micwho::platform
