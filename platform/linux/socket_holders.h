#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "platform/linux/kernel_facts.h"

namespace micwho::platform {

// The client ends of the connections that are still open, in their order.
std::vector<std::uint32_t> clientEndsOf(const std::vector<ServerConnection>& connections);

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
// next time at the descriptor alone (KernelFacts::stillHolding).
SocketHolders socketHolders(KernelFacts& kernel, const std::vector<std::uint32_t>& inodes,
                            const std::function<bool(std::int32_t)>& passOver);

// Who holds a connection's client end, none where it is closed. The holder
// the kernel confirms without a search, where there is one: the process that
// made the connection, as the kernel records on the server's end, still runs
// and its own fd table holds the client's end; a connection may be held by
// others too (a child it was handed to, a process it was passed to), but one
// process that really holds it is what a report needs. Else the holders that
// an earlier search (a watch's) found and that still hold it where they did,
// else whoever `search` finds (passOver's aside in both); and with them the
// maker, while it runs and hides its fd table.
std::vector<std::int32_t> holdersOf(
    KernelFacts& kernel, const ServerConnection& connection,
    const std::function<bool(std::int32_t)>& passOver,
    const std::function<std::vector<std::int32_t>(std::uint32_t inode)>& search);

}  // namespace micwho::platform
