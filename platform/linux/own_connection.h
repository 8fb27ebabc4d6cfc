#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace micwho::platform {

// micwho's end of its connection to the sound server, as the kernel knows it.
struct OwnConnection {
  std::uint32_t inode = 0;
  std::int32_t serverPID = 0;  // the peer's pid; 0 when not in micwho's pid namespace
};

// The connected unix stream socket among the descriptors that the library
// which made the connection polls: it does not hand the connection out.
std::optional<OwnConnection> unixConnectionAmong(const std::vector<int>& descriptors);

}  // namespace micwho::platform
