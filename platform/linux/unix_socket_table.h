#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace micwho::platform {

// One unix stream socket as the kernel's socket diagnostics list it.
struct UnixSocket {
  std::uint32_t inode = 0;
  std::uint32_t peer = 0;  // the socket at the other end; 0 for none
  // The file it was bound to; an accepted socket carries its listener's, which
  // tells the connections of one listener apart from any other's of the same
  // path in another mount namespace.
  std::optional<std::uint64_t> boundFile;  // device and inode, 32 bits each
  std::string name;                        // its path, or "" for none
};

// One answer of the kernel to the dump request: its sockets are added to
// `sockets`; more answers follow, or the dump is done, or it failed.
enum class DumpAnswer { more, done, failed };
DumpAnswer parseUnixDiagAnswer(std::string_view bytes, std::vector<UnixSocket>& sockets);

// Every connected unix stream socket of this network namespace, with its peer
// and name: what `ss -x` shows. Needs no privilege. Absent when the kernel
// will not answer.
std::optional<std::vector<UnixSocket>> connectedUnixSockets();

}  // namespace micwho::platform
