#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "platform/linux/kernel_facts.h"

namespace micwho::platform {

// Whether the kernel confirms a holder of a connection without a search: the
// process that made it, as the kernel records on the server's end, still
// runs and its own fd table holds the client's end. A connection may be held
// by others too (a child it was handed to, a process it was passed to); one
// process that really holds it is what a report needs, and the search below
// is left for connections where no holder is confirmed.
bool makerHolds(KernelFacts& kernel, const ServerConnection& connection);

// Who holds each of a set of sockets, by inode: every process whose fd table
// holds it, however it came there (inherited, passed over a socket, copied).
// The kernel keeps no list of a file's holders, so this is one pass over
// every fd table micwho may read, made once for all the sockets a scan asks
// about.
struct SocketHolders {
  std::map<std::uint32_t, std::vector<std::int32_t>> byInode;
  std::vector<std::int32_t> hidden;  // processes whose fd tables micwho may not read
};

// `passOver` names processes left out (a server, which holds the other end
// of every connection). Each holder found is asked again through
// holdsAnyOf, which answers from the table just read and lets a watch look
// next time at the descriptor alone (heldStill).
SocketHolders socketHolders(KernelFacts& kernel, const std::vector<std::uint32_t>& inodes,
                            const std::function<bool(std::int32_t)>& passOver);

// The holders that an earlier search found and that the kernel confirms
// still hold the socket where they did, passOver's aside: while one does,
// the search is not made again for it.
std::vector<std::int32_t> heldStill(KernelFacts& kernel, std::uint32_t inode,
                                    const std::function<bool(std::int32_t)>& passOver);

}  // namespace micwho::platform
