#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace micwho::platform {

// micwho's end of its connection to the sound server, as the kernel knows it.
struct OwnConnection {
  std::uint32_t inode = 0;
  bool overTCP = false;
  // Over a unix socket: the pid of whoever made the listener; 0 when not in
  // micwho's pid namespace, and over TCP, where the kernel keeps no such
  // record.
  std::int32_t serverPID = 0;
  // Over TCP: the server's end, as the socket diagnostics find it from the
  // connection's addresses (a unix socket's is asked when needed).
  std::uint32_t serverEnd = 0;
  std::optional<std::uint32_t> serverEndUID;
};

// The connected unix or TCP stream socket among the descriptors that the
// library which made the connection polls: it does not hand the connection
// out.
std::optional<OwnConnection> connectionAmong(const std::vector<int>& descriptors);

}  // namespace micwho::platform
