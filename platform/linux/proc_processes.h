#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/linux/kernel_facts.h"

namespace micwho::platform {

// The inodes of the sockets a process holds, from its fd table. Absent when
// there is no such process or micwho may not read its fd table.
std::optional<std::vector<std::uint32_t>> readHeldSockets(std::int32_t pid);

std::optional<ProcessIdentity> readProcessIdentity(std::int32_t pid);

// Every process visible in /proc, ascending.
std::vector<std::int32_t> listProcessIDs();

}  // namespace micwho::platform
