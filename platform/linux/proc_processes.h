#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/kernel_facts.h"

namespace micwho::platform {

struct SocketDescriptor {
  int fd = -1;
  std::uint32_t inode = 0;
};

// The sockets among a process's descriptors. Absent when there is no such
// process or micwho may not read its fd table.
std::optional<std::vector<SocketDescriptor>> readSocketDescriptors(std::int32_t pid);

// Just their inodes.
std::optional<std::vector<std::uint32_t>> readHeldSockets(std::int32_t pid);

std::optional<ProcessIdentity> readProcessIdentity(std::int32_t pid);

// The processes that pid's threads started and that still run.
std::vector<std::int32_t> readChildren(std::int32_t pid);

// Every process visible in /proc, ascending.
std::vector<std::int32_t> listProcessIDs();

// The parts of /proc's texts that identify a process, parsed on their own so
// that any bytes a process can put in its name are safe.
std::vector<std::int32_t> namespacePIDsIn(std::string_view status);
std::optional<std::uint32_t> realUIDIn(std::string_view status);
std::uint64_t startTimeIn(std::string_view stat);

}  // namespace micwho::platform
