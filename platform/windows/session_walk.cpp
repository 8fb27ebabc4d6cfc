#include "platform/windows/session_walk.h"

#include <limits>
#include <optional>

namespace micwho::platform::windows {
namespace {

// Pid 0 is the System Idle Process, which streams nothing; a pid beyond the
// report's range cannot be a process Windows hands out.
std::optional<std::int32_t> reportablePid(std::optional<std::uint32_t> pid) {
  if (!pid || *pid == 0 ||
      *pid > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()))
    return std::nullopt;
  return static_cast<std::int32_t>(*pid);
}

}  // namespace

std::vector<std::int32_t> streamingSessionPids(AudioSessions& sessions) {
  std::uint32_t endpoints = 0;
  throwIfFailed(sessions.activeCaptureEndpoints(endpoints));
  std::vector<std::int32_t> pids;
  for (std::uint32_t endpoint = 0; endpoint < endpoints; ++endpoint) {
    std::int32_t count = 0;
    throwIfFailed(sessions.sessions(endpoint, count));
    for (std::int32_t session = 0; session < count; ++session) {
      bool active = false;
      throwIfFailed(sessions.sessionActive(endpoint, session, active));
      if (!active) continue;
      std::optional<std::uint32_t> pid;
      throwIfFailed(sessions.sessionProcess(endpoint, session, pid));
      if (const auto reportable = reportablePid(pid)) pids.push_back(*reportable);
    }
  }
  return pids;
}

}  // namespace micwho::platform::windows
