#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/kernel_facts.h"
#include "platform/linux/own_connection.h"

namespace micwho::platform {

// The kernel's answers read from the socket diagnostics, pidfds and /proc,
// each at most once: one object serves one scan.
class ProcKernelFacts final : public KernelFacts {
 public:
  // own: micwho's end of its connection to the sound server, if known.
  // serverHints: processes that may be the server, tried first (PipeWire's
  // record of it, the one found last time).
  ProcKernelFacts(std::optional<OwnConnection> own, std::vector<std::int32_t> serverHints,
                  std::string runtimeDirectory)
      : own_(own), serverHints_(std::move(serverHints)), runtime_(std::move(runtimeDirectory)) {}

  std::int32_t serverPID() override;
  const std::vector<ServerConnection>* serverConnections() override;
  const std::vector<ServerConnection>* connectionsAcceptedBy(std::int32_t pid) override;
  const UnixSocket* unixSocket(std::uint32_t inode) override;
  const std::vector<std::uint32_t>* socketsHeldBy(std::int32_t pid) override;
  const ProcessIdentity* identityOf(std::int32_t pid) override;
  std::vector<std::int32_t> childrenOf(std::int32_t pid) override;
  std::vector<std::int32_t> processIDs() override;
  std::optional<std::string> sandboxApplicationID(std::int32_t pid) override;

 private:
  std::uint32_t serverEnd();
  bool holds(std::int32_t pid, std::uint32_t inode);
  std::optional<std::vector<ServerConnection>> connectionsThroughListener();

  std::optional<OwnConnection> own_;
  std::vector<std::int32_t> serverHints_;
  std::string runtime_;
  std::optional<std::int32_t> server_;
  bool connectionsRead_ = false;
  std::optional<std::vector<ServerConnection>> connections_;
  std::map<std::int32_t, std::optional<std::vector<ServerConnection>>> accepted_;
  std::map<std::uint32_t, std::optional<UnixSocket>> sockets_;
  std::map<std::int32_t, std::optional<std::vector<std::uint32_t>>> held_;
  std::map<std::int32_t, std::optional<ProcessIdentity>> identities_;
  std::map<std::int32_t, std::optional<std::string>> sandboxes_;
};

}  // namespace micwho::platform
