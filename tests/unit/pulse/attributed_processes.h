#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <set>
#include <vector>

#include "platform/pulse/client_attribution.h"

namespace micwho::testing {

// A process found for a client, as a test writes it down: whether the
// client's own record describes it.
struct Attributed {
  std::int32_t pid = 0;
  bool described = false;
  bool operator==(const Attributed&) const = default;
  friend std::ostream& operator<<(std::ostream& out, const Attributed& process) {
    return out << process.pid << (process.described ? " described" : "");
  }
};
using Found = std::vector<std::vector<Attributed>>;

// attributeProcesses over the claims, each given a server record of its
// own; a process described by any record but its own client's fails the
// test.
inline Found attributed(std::vector<platform::pulse::ClientClaim> clients,
                        platform::KernelFacts& kernel, platform::pulse::ServerPeers& peers,
                        const platform::pulse::SimpleProtocolListeners& simpleProtocol,
                        std::int32_t daemon = 0, std::set<std::size_t>* unheld = nullptr) {
  std::vector<platform::pulse::ClientState> records(clients.size());
  for (std::size_t i = 0; i < clients.size(); ++i) {
    records[i].index = clients[i].index;
    clients[i].state = &records[i];
  }
  const std::vector<std::vector<platform::pulse::Capturer>> found =
      platform::pulse::attributeProcesses(clients, kernel, peers, simpleProtocol, daemon, unheld);
  Found written(found.size());
  for (std::size_t i = 0; i < found.size(); ++i) {
    for (const platform::pulse::Capturer& capturer : found[i]) {
      EXPECT_TRUE(capturer.describedBy == nullptr || capturer.describedBy == &records[i])
          << "process " << capturer.pid << " of client " << clients[i].index
          << " is described by another client's record";
      written[i].push_back({capturer.pid, capturer.describedBy != nullptr});
    }
  }
  return written;
}

}  // namespace micwho::testing
