#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/windows/audio_sessions.h"

namespace micwho::platform::windows {

// What one walk over the sessions of the active capture endpoints found.
struct SessionWalk {
  // Each session that streams now, the system sounds session left out, in
  // the engine's order; a pid may come more than once.
  std::vector<std::int32_t> pids;
  // Set where the audio service was not running for any endpoint: the
  // sessions could not be asked at all, and no pid tells anything.
  std::optional<HResultError> serviceDown;
};

// An endpoint or session whose call answers that its device went away, or
// that the service is not running, holds no stream any more: it is passed
// over and the walk goes on with what still answers. Any other failure
// throws an HResultError, as then a recorder could hide behind it.
SessionWalk walkSessions(AudioSessions& sessions);

}  // namespace micwho::platform::windows
