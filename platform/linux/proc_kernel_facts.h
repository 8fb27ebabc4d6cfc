#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "platform/linux/kernel_facts.h"

namespace micwho::platform {

// The kernel's answers read from the socket diagnostics and /proc, each at
// most once: one object serves one scan.
class ProcKernelFacts final : public KernelFacts {
 public:
  // ownSocket: micwho's end of its connection to the sound server, if known.
  explicit ProcKernelFacts(std::optional<std::uint32_t> ownSocket) : ownSocket_(ownSocket) {}

  const std::vector<std::uint32_t>* serverConnections() override;
  const UnixSocket* unixSocket(std::uint32_t inode) override;
  const std::vector<std::uint32_t>* socketsHeldBy(std::int32_t pid) override;
  const ProcessIdentity* identityOf(std::int32_t pid) override;
  std::vector<std::int32_t> processIDs() override;

 private:
  const std::vector<UnixSocket>* sockets();

  std::optional<std::uint32_t> ownSocket_;
  bool socketsRead_ = false;
  std::optional<std::vector<UnixSocket>> sockets_;  // by inode
  bool connectionsFound_ = false;
  std::optional<std::vector<std::uint32_t>> connections_;
  std::map<std::int32_t, std::optional<std::vector<std::uint32_t>>> held_;
  std::map<std::int32_t, std::optional<ProcessIdentity>> identities_;
};

}  // namespace micwho::platform
