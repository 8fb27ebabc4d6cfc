#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace micwho::platform {

// This process's open file descriptors, ascending.
std::vector<int> openDescriptors();

// micwho's end of its connection to the sound server, as the kernel knows it.
struct OwnConnection {
  std::uint32_t inode = 0;
  std::int32_t serverPID = 0;  // the peer's pid; 0 when not in micwho's pid namespace
};

// The connected unix stream socket that was opened since `before` was taken:
// the library that made the connection does not hand its descriptor out.
std::optional<OwnConnection> newUnixConnection(const std::vector<int>& before);

}  // namespace micwho::platform
