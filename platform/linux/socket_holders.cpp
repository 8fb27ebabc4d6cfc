#include "platform/linux/socket_holders.h"

#include <algorithm>

namespace micwho::platform {

bool makerHolds(KernelFacts& kernel, const ServerConnection& connection) {
  return connection.connector && *connection.connector > 0 && !connection.connectorGone &&
         connection.clientEnd != 0 &&
         kernel.holdsAnyOf(*connection.connector, {connection.clientEnd}).value_or(false);
}

SocketHolders socketHolders(KernelFacts& kernel, const std::vector<std::uint32_t>& inodes,
                            const std::function<bool(std::int32_t)>& passOver) {
  std::vector<std::uint32_t> wanted = inodes;
  std::sort(wanted.begin(), wanted.end());
  SocketHolders holders;
  for (const std::int32_t pid : kernel.processIDs()) {
    if (passOver(pid)) continue;
    const std::vector<std::uint32_t>* held = kernel.socketsHeldBy(pid);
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

std::vector<std::int32_t> heldStill(KernelFacts& kernel, std::uint32_t inode,
                                    const std::function<bool(std::int32_t)>& passOver) {
  std::vector<std::int32_t> holders = kernel.stillHolding(inode);
  std::erase_if(holders, passOver);
  return holders;
}

}  // namespace micwho::platform
