/*
 * Finds which processes hold the client ends of connections to the server. socketHolders makes one
 * broad pass for many inodes; holdersOf settles a single connection, taking the cheapest evidence
 * first and calling its search only when nothing earlier names a holder.
 */
#include "platform/linux/socket_holders.h"

#include <algorithm>

namespace micwho::platform {

std::vector<std::uint32_t> clientEndsOf(const std::vector<ServerConnection>& connections) {
  std::vector<std::uint32_t> ends;
  for (const ServerConnection& connection : connections) {
    if (connection.clientEnd != 0) ends.push_back(connection.clientEnd);
  }
  return ends;
}

SocketHolders socketHolders(KernelFacts& kernel, const std::vector<std::uint32_t>& inodes,
                            const std::function<bool(std::int32_t)>& passOver) {
  std::vector<std::uint32_t> wanted = inodes;
  // binary_search below needs sorted input.
  std::sort(wanted.begin(), wanted.end());
  SocketHolders holders;
  for (const std::int32_t pid : kernel.processIDs()) {
    if (passOver(pid)) continue;
    const std::vector<std::uint32_t>* held = kernel.socketsHeldBy(pid);
    // Null marks a table that could not be read, unlike an empty one, so the pid is kept as
    // hidden.
    if (held == nullptr) {
      holders.hidden.push_back(pid);
      continue;
    }
    for (const std::uint32_t socket : *held) {
      if (std::binary_search(wanted.begin(), wanted.end(), socket)) {
        holders.byInode[socket].push_back(pid);
      }
    }
  }
  for (const auto& [socket, pids] : holders.byInode) {
    for (const std::int32_t pid : pids) kernel.holdsAnyOf(pid, {socket});
  }
  return holders;
}

std::vector<std::int32_t> holdersOf(
    KernelFacts& kernel, const ServerConnection& connection,
    const std::function<bool(std::int32_t)>& passOver,
    const std::function<std::vector<std::int32_t>(std::uint32_t inode)>& search) {
  if (connection.clientEnd == 0) return {};
  // A connector that has gone is not asked about, since its pid may by now belong to another
  // process.
  const bool makerRuns = connection.connector && !connection.connectorGone;
  const Holding maker = makerRuns ? kernel.holdsAnyOf(*connection.connector, {connection.clientEnd})
                                  : Holding::cannotTell;
  if (maker == Holding::holds) {
    return {*connection.connector};
  }
  std::vector<std::int32_t> holders = kernel.stillHolding(connection.clientEnd);
  std::erase_if(holders, passOver);
  if (holders.empty()) holders = search(connection.clientEnd);
  // A maker known not to hold the end is left out; one that cannot be checked joins the others:
  // pid 40 unreadable and a search giving {52} return {52, 40}.
  if (makerRuns && maker == Holding::cannotTell) holders.push_back(*connection.connector);
  return holders;
}

}  // namespace micwho::platform
