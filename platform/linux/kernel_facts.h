#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/server_connections.h"
#include "platform/linux/unix_socket_table.h"

namespace micwho::platform {

// What /proc tells of a process beyond its sockets, for telling the holders
// of connections apart.
struct ProcessIdentity {
  // NSpid: its pid in micwho's pid namespace first, in its own namespace last.
  std::vector<std::int32_t> namespacePIDs;
  std::uint64_t startTime = 0;  // clock ticks after boot
  std::uint32_t uid = 0;        // its real user
  // The target of /proc/<pid>/exe, without the mark the kernel adds to an
  // executable unlinked since it started; empty when micwho may not read it.
  std::string executable;
  std::string executableName;  // its last component
  bool exited = false;         // on its way out, or a zombie waiting for its parent
};

// What an fd table tells of whether a process holds a socket. cannotTell:
// there is no such process, or micwho may not read its table; each caller
// says what that means where it asks.
enum class Holding { holds, holdsNot, cannotTell };

// What the kernel records of the sound server's connections and of the
// processes that hold them, as one scan sees it: each answer is read at most
// once, when first asked for, so a scan pays only for what it needs.
class KernelFacts {
 public:
  virtual ~KernelFacts() = default;

  // The pulse server: the process that holds the server's end of micwho's
  // own connection (not whoever made the listener: under socket activation
  // that is systemd). 0 when it cannot be found.
  virtual std::int32_t serverPID() = 0;

  // The connections that clients made to the pulse server, on all of its
  // listeners, micwho's own left out. Null when the kernel cannot tell.
  virtual const std::vector<ServerConnection>* serverConnections() = 0;

  // The same for another server process (PipeWire's daemon); null when
  // micwho may not look into it.
  virtual const std::vector<ServerConnection>* connectionsAcceptedBy(std::int32_t pid) = 0;

  // A unix socket by inode; null when it is not listed.
  virtual const UnixSocket* unixSocket(std::uint32_t inode) = 0;

  // The same for several sockets at once, in the order asked: those not yet
  // known are asked for together.
  virtual std::vector<const UnixSocket*> unixSockets(const std::vector<std::uint32_t>& inodes) = 0;

  // The inodes of the sockets that pid holds; null when there is no such
  // process or micwho may not read its fd table.
  virtual const std::vector<std::uint32_t>* socketsHeldBy(std::int32_t pid) = 0;

  // Whether pid holds any of the sockets, looking no further into its fd
  // table than the first it holds.
  virtual Holding holdsAnyOf(std::int32_t pid, const std::vector<std::uint32_t>& inodes) = 0;

  // The processes that an earlier scan (a watch's) found holding the socket
  // and that hold it still at the descriptor where they held it then: one
  // link read each, no fd table.
  virtual std::vector<std::int32_t> stillHolding(std::uint32_t inode) = 0;

  // Null when there is no such process.
  virtual const ProcessIdentity* identityOf(std::int32_t pid) = 0;

  // Its start time alone, which names a process together with its pid; 0
  // when there is no such process.
  virtual std::uint64_t startTimeOf(std::int32_t pid) = 0;

  // The processes that pid started and that still run.
  virtual std::vector<std::int32_t> childrenOf(std::int32_t pid) = 0;

  // Every process micwho can see but the kernel's own threads, ascending.
  virtual std::vector<std::int32_t> processIDs() = 0;

  // The processes that hold the named pipe at path open for reading, as far
  // as micwho may look; absent when micwho cannot see the pipe.
  virtual std::optional<std::vector<std::int32_t>> pipeReaders(const std::string& path) = 0;

  // The application id of the Flatpak sandbox that pid runs in, checked
  // against Flatpak's own record; absent outside one.
  virtual std::optional<std::string> sandboxApplicationID(std::int32_t pid) = 0;
};

}  // namespace micwho::platform
