#pragma once

#include <algorithm>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "platform/linux/kernel_facts.h"

namespace micwho::testing {

// How far a scan looked: through every process (the search for a
// connection's holders), or only into these fd tables.
struct Looked {
  bool everyProcess = false;
  std::set<std::int32_t> tables;
  bool operator==(const Looked&) const = default;
  friend std::ostream& operator<<(std::ostream& out, const Looked& looked) {
    if (looked.everyProcess) return out << "every process";
    out << "the tables of";
    for (const std::int32_t pid : looked.tables) out << " " << pid;
    return out;
  }
};
inline const Looked kSearchedEveryProcess{true, {}};
inline Looked onlyTablesOf(std::set<std::int32_t> tables) { return {false, std::move(tables)}; }

// The kernel's answers from maps, recording which processes were looked at, so
// a test can tell how far a scan had to look.
class ScriptedKernelFacts final : public platform::KernelFacts {
 public:
  std::int32_t server = 700;
  bool knowsConnections = true;
  std::vector<platform::ServerConnection> connections;
  std::map<std::int32_t, std::vector<platform::ServerConnection>> accepted;  // other servers'
  std::vector<platform::UnixSocket> sockets;
  std::map<std::int32_t, std::vector<std::uint32_t>> held;  // processes micwho may inspect
  std::map<std::int32_t, platform::ProcessIdentity> identities;
  std::map<std::int32_t, std::vector<std::int32_t>> children;
  std::map<std::int32_t, std::string> sandboxes;
  std::set<std::int32_t> otherUsers;  // processes that exist but may not be inspected
  std::map<std::string, std::vector<std::int32_t>> pipes;  // readers by path; others unseen
  // Holders that an earlier scan found, by inode, that hold it still where
  // they did then.
  std::map<std::uint32_t, std::vector<std::int32_t>> stillHeld;

  // Filled by socketsHeldBy, and so by holdsAnyOf too, even when the answer is null. Identity,
  // child and sandbox questions do not count.
  std::set<std::int32_t> inspected;
  bool listedAll = false;
  bool askedForConnections = false;

  Looked looked() const { return listedAll ? kSearchedEveryProcess : onlyTablesOf(inspected); }

  // A client's connection, with the inode of its end: made by `connector`
  // (as the kernel records it) and held by it and by `others`.
  platform::ServerConnection& connection(std::uint32_t inode, std::optional<std::int32_t> connector,
                                         std::vector<std::int32_t> others = {}) {
    platform::ServerConnection made;
    // The server's end gets a number of its own derived from the client's: inode 5 is paired with
    // 1005.
    made.serverEnd = inode + 1000;
    made.clientEnd = inode;
    made.connector = connector;
    // A connector of another user stays out of held, so its table remains unreadable. This works
    // only if otherUsers was filled before the call.
    if (connector && otherUsers.count(*connector) == 0) held[*connector].push_back(inode);
    for (const std::int32_t pid : others) held[pid].push_back(inode);
    connections.push_back(made);
    // The reference points into a vector, so adding another connection may invalidate it; change
    // the entry before the next call.
    return connections.back();
  }

  std::int32_t serverPID() override { return server; }
  const std::vector<platform::ServerConnection>* serverConnections() override {
    askedForConnections = true;
    return knowsConnections ? &connections : nullptr;
  }
  const std::vector<platform::ServerConnection>* connectionsAcceptedBy(std::int32_t pid) override {
    const auto found = accepted.find(pid);
    return found == accepted.end() ? nullptr : &found->second;
  }
  const platform::UnixSocket* unixSocket(std::uint32_t inode) override {
    for (const auto& socket : sockets) {
      if (socket.inode == inode) return &socket;
    }
    return nullptr;
  }
  std::vector<const platform::UnixSocket*> unixSockets(
      const std::vector<std::uint32_t>& inodes) override {
    std::vector<const platform::UnixSocket*> found;
    for (const std::uint32_t inode : inodes) found.push_back(unixSocket(inode));
    return found;
  }
  const std::vector<std::uint32_t>* socketsHeldBy(std::int32_t pid) override {
    inspected.insert(pid);
    const auto found = held.find(pid);
    return found == held.end() ? nullptr : &found->second;
  }
  platform::Holding holdsAnyOf(std::int32_t pid,
                               const std::vector<std::uint32_t>& inodes) override {
    const std::vector<std::uint32_t>* table = socketsHeldBy(pid);
    if (table == nullptr) return platform::Holding::cannotTell;
    const bool holds = std::any_of(table->begin(), table->end(), [&](std::uint32_t inode) {
      return std::find(inodes.begin(), inodes.end(), inode) != inodes.end();
    });
    return holds ? platform::Holding::holds : platform::Holding::holdsNot;
  }
  std::vector<std::int32_t> stillHolding(std::uint32_t inode) override {
    const auto found = stillHeld.find(inode);
    return found == stillHeld.end() ? std::vector<std::int32_t>{} : found->second;
  }
  // Every process the maps name exists; one without an identity of its own
  // gets a plain one.
  const platform::ProcessIdentity* identityOf(std::int32_t pid) override {
    if (identities.count(pid) == 0 && held.count(pid) == 0 && otherUsers.count(pid) == 0 &&
        pid != server) {
      return nullptr;
    }
    return &identities[pid];
  }
  std::uint64_t startTimeOf(std::int32_t pid) override {
    const platform::ProcessIdentity* identity = identityOf(pid);
    return identity != nullptr ? identity->startTime : 0;
  }
  std::vector<std::int32_t> childrenOf(std::int32_t pid) override {
    const auto found = children.find(pid);
    return found == children.end() ? std::vector<std::int32_t>{} : found->second;
  }
  std::vector<std::int32_t> processIDs() override {
    listedAll = true;
    std::set<std::int32_t> pids(otherUsers);
    for (const auto& entry : held) pids.insert(entry.first);
    for (const auto& entry : identities) pids.insert(entry.first);
    return {pids.begin(), pids.end()};
  }
  std::optional<std::vector<std::int32_t>> pipeReaders(const std::string& path) override {
    const auto found = pipes.find(path);
    if (found == pipes.end()) return std::nullopt;
    return found->second;
  }
  std::optional<std::string> sandboxApplicationID(std::int32_t pid) override {
    const auto found = sandboxes.find(pid);
    if (found == sandboxes.end()) return std::nullopt;
    return found->second;
  }
};

}  // namespace micwho::testing
