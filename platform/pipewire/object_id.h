#pragma once

#include <cstdint>

namespace micwho::platform::pipewire {

// The id PipeWire's registry gives each object of its graph (a node, a port,
// a link, a client), and that the pulse server repeats in its properties
// (object.id, client.id). Read as a number once, where the property is read,
// so that ids compare as ids wherever they meet.
using ObjectID = std::uint32_t;

}  // namespace micwho::platform::pipewire
