#include "platform/linux_system/answering_server.h"

#include <cstdlib>

namespace micwho::platform::linux_system {

std::vector<CapturingProcess> AnsweringServer::capturingProcesses() {
  try {
    std::vector<CapturingProcess> processes = pulse_.capturingProcesses();
    if (onGraph_) graph_.release();
    onGraph_ = false;
    return processes;
  } catch (const pulse::SoundServerError& error) {
    onGraph_ = false;
    // A pulse server that PULSE_SERVER names is the one asked for, and
    // PipeWire's default daemon may be another user's or machine's.
    const char* named = std::getenv("PULSE_SERVER");
    if (!error.nothingListens() || (named != nullptr && *named != '\0')) throw;
    std::optional<std::vector<CapturingProcess>> processes = graph_.capturingProcesses();
    if (!processes) throw;
    onGraph_ = true;
    return std::move(*processes);
  }
}

bool AnsweringServer::hearsChanges() {
  return onGraph_ ? graph_.hearsChanges() : pulse_.hearsChanges();
}

Wake AnsweringServer::waitForChange(double seconds) {
  return onGraph_ ? graph_.waitForChange(seconds) : pulse_.waitForChange(seconds);
}

}  // namespace micwho::platform::linux_system
