#pragma once

#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "platform/linux/kernel_facts.h"

namespace micwho::testing {

// The kernel's answers from maps, recording which processes were looked at, so
// a test can tell how far a scan had to look.
class ScriptedKernelFacts final : public platform::KernelFacts {
 public:
  bool knowsConnections = true;
  std::vector<std::uint32_t> connections;  // ascending
  std::vector<platform::UnixSocket> sockets;
  std::map<std::int32_t, std::vector<std::uint32_t>> held;  // processes micwho may inspect
  std::map<std::int32_t, platform::ProcessIdentity> identities;
  std::set<std::int32_t> otherUsers;  // processes that exist but may not be inspected

  std::set<std::int32_t> inspected;
  bool listedAll = false;

  // A client's connection: the inode of its end, held by these processes.
  void connection(std::uint32_t inode, std::vector<std::int32_t> holders) {
    connections.insert(std::upper_bound(connections.begin(), connections.end(), inode), inode);
    for (const std::int32_t pid : holders) held[pid].push_back(inode);
  }

  const std::vector<std::uint32_t>* serverConnections() override {
    return knowsConnections ? &connections : nullptr;
  }
  const platform::UnixSocket* unixSocket(std::uint32_t inode) override {
    for (const auto& socket : sockets) {
      if (socket.inode == inode) return &socket;
    }
    return nullptr;
  }
  const std::vector<std::uint32_t>* socketsHeldBy(std::int32_t pid) override {
    inspected.insert(pid);
    const auto found = held.find(pid);
    return found == held.end() ? nullptr : &found->second;
  }
  // Every process the maps name exists; one without an identity of its own
  // gets a plain one.
  const platform::ProcessIdentity* identityOf(std::int32_t pid) override {
    if (identities.count(pid) == 0 && held.count(pid) == 0 && otherUsers.count(pid) == 0) {
      return nullptr;
    }
    return &identities[pid];
  }
  std::vector<std::int32_t> processIDs() override {
    listedAll = true;
    std::set<std::int32_t> pids(otherUsers);
    for (const auto& entry : held) pids.insert(entry.first);
    return {pids.begin(), pids.end()};
  }
};

}  // namespace micwho::testing
