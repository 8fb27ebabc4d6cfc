#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/kernel_facts.h"
#include "platform/linux/socket_descriptor.h"

namespace micwho::platform {

// The sockets among a process's descriptors. Absent when there is no such
// process or micwho may not read its fd table.
std::optional<std::vector<SocketDescriptor>> readSocketDescriptors(std::int32_t pid);

// What a look into a process's fd table for some sockets found, the table
// read only as far as the first of them it holds.
struct SocketLook {
  bool readable = false;                 // false: no such process, or a hidden fd table
  std::optional<SocketDescriptor> held;  // the first of the sockets it holds, and where
};
SocketLook lookForSockets(std::int32_t pid, const std::vector<std::uint32_t>& inodes);

// The inode of the socket at one of a process's descriptors; absent when it
// holds none there.
std::optional<std::uint32_t> socketAt(std::int32_t pid, int fd);

// knownStartTime: what /proc/<pid>/stat gave earlier in the same scan, which
// spares reading it again.
std::optional<ProcessIdentity> readProcessIdentity(
    std::int32_t pid, std::optional<std::uint64_t> knownStartTime = std::nullopt);

// The start time of a process, in clock ticks after boot; 0 when there is no
// such process.
std::uint64_t readStartTime(std::int32_t pid);

// The executable of a process as /proc/<pid>/exe names it, by one rule: the
// mark the kernel adds to an executable unlinked since it started is taken
// off, and a path that leads to the running file only in the process's own
// mount namespace (a sandbox's bind mounts) is not given as if it were
// micwho's. Absent when micwho may not read it, or cannot tell in time.
struct Executable {
  std::optional<std::string> path;
  bool gone = false;  // the process has let go of its memory: it is ending
};
Executable readExecutable(std::int32_t pid);

// The processes that pid's threads started and that still run.
std::vector<std::int32_t> readChildren(std::int32_t pid);

// Every process visible in /proc but the kernel's own threads, ascending.
std::vector<std::int32_t> listProcessIDs();

// The parts of /proc's texts that identify a process, parsed on their own so
// that any bytes a process can put in its name are safe.
std::vector<std::int32_t> namespacePIDsIn(std::string_view status);
std::optional<std::uint32_t> realUIDIn(std::string_view status);
std::uint64_t startTimeIn(std::string_view stat);

}  // namespace micwho::platform
