#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/sound_cards/sound_cards.h"

namespace micwho::platform {

// The cards and their capture substreams from /proc/asound (and, on a
// loopback card, the playback substreams that feed them). Absent where the
// kernel has no sound cards: /proc/asound/cards cannot be opened, which is
// all it costs there.
std::optional<SoundCards> readSoundCards();

// Each open substream's owner as the process its thread belongs to: a
// program may open its device from any of its threads.
void ownersAsProcesses(SoundCards& cards);

// Every process whose fd table holds a capture device node, and each of
// `owners` that lives, whether or not its table can be read.
std::vector<SoundHolder> readSoundHolders(const std::vector<std::int32_t>& owners);

}  // namespace micwho::platform
