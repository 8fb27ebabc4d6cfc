#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/linux/unix_socket_table.h"

namespace micwho::platform {

// What /proc tells of a process beyond its sockets, for telling the holders
// of connections apart.
struct ProcessIdentity {
  // NSpid: its pid in micwho's pid namespace first, in its own namespace last.
  std::vector<std::int32_t> namespacePIDs;
  std::uint64_t startTime = 0;  // clock ticks after boot
  std::string executableName;   // last component of /proc/<pid>/exe
  bool exited = false;          // on its way out, or a zombie waiting for its parent
};

// What the kernel records of the sound server's connections and of the
// processes that hold them, as one scan sees it: each answer is read at most
// once, when first asked for, so a scan pays only for what it needs.
class KernelFacts {
 public:
  virtual ~KernelFacts() = default;

  // The client ends of the connections accepted on the listener that micwho's
  // own connection reached, micwho's own left out, ascending. Null when the
  // kernel cannot tell (not a unix socket, no answer).
  virtual const std::vector<std::uint32_t>* serverConnections() = 0;

  // A connected unix stream socket by inode; null when it is not listed.
  virtual const UnixSocket* unixSocket(std::uint32_t inode) = 0;

  // The inodes of the sockets that pid holds; null when there is no such
  // process or micwho may not read its fd table.
  virtual const std::vector<std::uint32_t>* socketsHeldBy(std::int32_t pid) = 0;

  // Null when there is no such process.
  virtual const ProcessIdentity* identityOf(std::int32_t pid) = 0;

  // Every process micwho can see, ascending.
  virtual std::vector<std::int32_t> processIDs() = 0;
};

}  // namespace micwho::platform
