#include "platform/windows/session_walk.h"

#include <limits>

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

// What is left of a walk once its device or the service has gone.
bool streamsNoMore(const CallResult& outcome) {
  return outcome.result == kDeviceInvalidated || outcome.result == kServiceNotRunning;
}

}  // namespace

SessionWalk walkSessions(AudioSessions& sessions) {
  SessionWalk walk;
  std::optional<HResultError> serviceFailure;
  const auto passedOver = [&](const CallResult& outcome) {
    if (!failedResult(outcome.result)) return false;
    if (!streamsNoMore(outcome)) throwIfFailed(outcome);
    if (outcome.result == kServiceNotRunning && !serviceFailure) {
      serviceFailure.emplace(outcome.result, outcome.call);
    }
    return true;
  };

  std::uint32_t endpoints = 0;
  const CallResult listed = sessions.activeCaptureEndpoints(endpoints);
  if (listed.result == kServiceNotRunning) {
    walk.serviceDown.emplace(listed.result, listed.call);
    return walk;
  }
  throwIfFailed(listed);
  bool answered = endpoints == 0;
  for (std::uint32_t endpoint = 0; endpoint < endpoints; ++endpoint) {
    std::int32_t count = 0;
    if (passedOver(sessions.sessions(endpoint, count))) continue;
    answered = true;
    for (std::int32_t session = 0; session < count; ++session) {
      bool active = false;
      if (passedOver(sessions.sessionActive(endpoint, session, active)) || !active) continue;
      std::optional<std::uint32_t> pid;
      if (passedOver(sessions.sessionProcess(endpoint, session, pid))) continue;
      if (const auto reportable = reportablePid(pid)) walk.pids.push_back(*reportable);
    }
  }
  if (!answered) walk.serviceDown = std::move(serviceFailure);
  return walk;
}

}  // namespace micwho::platform::windows
