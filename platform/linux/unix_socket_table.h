#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/socket_diagnostics.h"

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
  int type = 0;                            // SOCK_STREAM, SOCK_DGRAM or SOCK_SEQPACKET
  bool listening = false;
  // Who made it, as the kernel recorded it; absent from kernels before 5.3.
  std::optional<std::uint32_t> uid = std::nullopt;
};

// The path of a listener as a socket's name gives it: a path name without
// the terminating zero that the kernel keeps with it; an abstract name (a
// leading zero byte) as it is.
std::string listenerPathOf(std::string_view name);

// The socket that one message of the kernel's answer describes; absent for a
// message that describes none. Reads nothing past the message's bytes.
std::optional<UnixSocket> unixSocketIn(const NetlinkMessage& message);

// Every unix socket of this network namespace, in any state, with its peer
// and name: what `ss -xa` shows, ordered by inode. Needs no privilege. Absent
// when the kernel will not answer.
std::optional<std::vector<UnixSocket>> allUnixSockets();

// The sockets with these inodes, asked for one by one, many to an exchange.
// In the order asked; absent for one the kernel does not know (closed since),
// and all absent when the kernel will not answer. The kernel finds each by
// walking the unix sockets of the namespace.
std::vector<std::optional<UnixSocket>> unixSocketsByInode(const std::vector<std::uint32_t>& inodes);

// The unix sockets that one scan asks about, each asked of the kernel once.
// An exact lookup walks every unix socket of the namespace until it finds
// the one asked for; a listing walks them all too, and describes each, which
// costs about as much as 15 to 18 lookups whatever the number of sockets
// (Linux 6.18: 6.3 ms against 0.36 ms among 15,000 sockets). So a scan looks
// sockets up one by one until it would have asked about `listedFrom`, and
// from then on answers from one listing of them all; a socket the listing
// lacks (made since) is still looked up on its own.
class UnixSocketTable {
 public:
  static constexpr std::size_t kListingWorth = 16;
  explicit UnixSocketTable(std::size_t listedFrom = kListingWorth) : listedFrom_(listedFrom) {}

  // In the order asked; null for a socket the kernel does not know.
  std::vector<const UnixSocket*> find(const std::vector<std::uint32_t>& inodes);
  const UnixSocket* find(std::uint32_t inode);

  // Every socket, listed now if not yet; null when the kernel will not answer.
  const std::vector<UnixSocket>* all();

 private:
  std::size_t listedFrom_;
  std::size_t lookedUp_ = 0;  // exact lookups so far
  bool listed_ = false;
  std::optional<std::vector<UnixSocket>> all_;  // ordered by inode
  std::map<std::uint32_t, std::optional<UnixSocket>> known_;
};

}  // namespace micwho::platform
