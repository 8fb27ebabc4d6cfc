#pragma once

#include <cstdint>
#include <vector>

#include "platform/windows/audio_sessions.h"

namespace micwho::platform::windows {

// The pids of every session that streams now on an active capture endpoint,
// the system sounds session left out, in the engine's order; a pid may come
// more than once. Throws an HResultError at the first call that fails.
std::vector<std::int32_t> streamingSessionPids(AudioSessions& sessions);

}  // namespace micwho::platform::windows
