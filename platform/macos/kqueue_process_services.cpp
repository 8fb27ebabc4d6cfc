/*
 * Passes both streams' writes and the sleeps through one shared end_, so that what
 * endWaitsWhenGone sets up cuts short a sleep and a wait for room alike.
 */
#include "platform/macos/kqueue_process_services.h"

#include <unistd.h>

#include "platform/posix/end_signals.h"
#include "platform/posix/posix_process_services.h"

namespace micwho::platform::macos {

// Comes before any queue is made, which could otherwise take the number of a closed standard
// stream.
KqueueProcessServices::KqueueProcessServices() { holdClosedStandardStreams(); }

WriteResult KqueueProcessServices::writeStandardOutput(std::string_view bytes) {
  return output_.write(bytes, end_);
}

void KqueueProcessServices::writeStandardError(std::string_view bytes) {
  error_.write(bytes, end_);
}

std::int32_t KqueueProcessServices::parentProcessID() { return ::getppid(); }

void KqueueProcessServices::endWaitsWhenGone(std::int32_t parent) { end_.watch(parent); }

Wake KqueueProcessServices::sleepFor(double seconds) { return end_.waitFor(-1, 0, seconds); }

double KqueueProcessServices::monotonicSeconds() { return steadySeconds(); }

}  // namespace micwho::platform::macos
