#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/kernel_facts.h"
#include "platform/pulse/capture_rules.h"

namespace micwho::platform::pulse {

// What the server says of a client, as far as finding its process goes.
struct ClientClaim {
  std::uint32_t index = 0;
  // application.process.id, when it is a number: what the client says of
  // itself, which the kernel must confirm.
  std::optional<std::int32_t> claimedPID;
  std::optional<std::string> claimedBinary;  // application.process.binary
  // PipeWire's own record of the peer, for a client that talks to PipeWire
  // itself; absent for one that talks through the pulse server, where that
  // record is the pulse server's pid.
  std::optional<std::int32_t> securePID;
  Capture capture = Capture::none;
  // core.daemon: PipeWire's daemon says so of its own client. Only heeded
  // where the kernel cannot answer (micwho may not read the processes).
  bool saysItIsDaemon = false;
};

// Processes found to serve the pulse server (PipeWire's daemon), each with
// the pulse server it serves, both named by pid and start time so that a
// reused pid never matches. Kept from scan to scan, it spares reading both
// fd tables again while the same processes run.
class ServerPeers {
 public:
  struct Key {
    std::int32_t pid;
    std::uint64_t startTime;
    bool operator==(const Key&) const = default;
  };

  bool knows(const Key& peer, const Key& server) const;
  void learn(const Key& peer, const Key& server);

 private:
  std::vector<std::pair<Key, Key>> known_;
};

// The process behind each capturing client, in the order of `clients`, in
// micwho's pid namespace. Absent for a client that does not capture, for one
// that is a sound server itself, for one whose process cannot be found, and
// for one whose process has ended while the server still lists it.
//
// A pulse-protocol client's process is the one that holds its connection to
// the server. The server does not say which connection is whose, so its claim
// is checked against the kernel: the claimed process must hold a connection
// for every client that claims it. Only when a claim does not hold is every
// process's fd table read, and each client matched to a connection in rounds,
// each taking the first free connection that fits, clients in index order
// and connections in the order their holders started:
//   1. a holder whose pid is the claim;
//   2. a holder whose pid inside its own pid namespace is the claim (a
//      sandboxed client says its sandbox's pid);
//   3. a holder whose executable has the claimed binary's name;
//   4. any holder: capturing clients first, and within each group those that
//      claim the pulse server's own pid last (on PipeWire those are the
//      pulse server's own clients, which have no connection).
// Clients that the kernel cannot tell apart are decided by these orders
// alone: a recorder is never left out for a client that records nothing, but
// two recorders that claim nothing true may swap names.
// A client left without a connection keeps its claim, if that is a positive
// pid and not the server's.
std::vector<std::optional<std::int32_t>> attributeProcesses(const std::vector<ClientClaim>& clients,
                                                            std::int32_t serverPID,
                                                            KernelFacts& kernel,
                                                            ServerPeers& peers);

}  // namespace micwho::platform::pulse
