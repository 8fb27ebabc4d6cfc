#pragma once

#include <optional>

#include "platform/capture_source.h"
#include "platform/linux/kernel_facts.h"
#include "platform/linux/own_connection.h"

namespace micwho::platform {

// What a scan saw of the sound server's process, as the kernel tells it.
struct ServerSight {
  enum class Connection { unknown, unix, tcp };

  // A process micwho sees holds the server's end of micwho's connection.
  bool serverFound = false;
  Connection connection = Connection::unknown;
  // Over a unix socket: the process that made the listener is one micwho
  // sees. The kernel gives its pid as 0 where it runs in a pid namespace
  // that micwho's is not an ancestor of, and /proc may hide it.
  bool listenerMakerSeen = false;
  // Over TCP: the server's end is a socket of this machine's, one that the
  // socket diagnostics of micwho's network namespace list.
  bool serverEndHere = false;
};

ServerSight sightOf(const std::optional<OwnConnection>& own, KernelFacts& kernel);

// Whether the server runs where micwho cannot see processes: another pid
// namespace than micwho's own or one inside it (micwho in a sandbox or a
// container, the server outside), or a /proc that hides it. Its clients'
// processes are then out of sight too, and the pids that clients claim and
// PipeWire records are numbers of another namespace: only a connection that
// a process micwho sees holds names a process. A server found, or one on
// another machine, is in sight as far as micwho can ever see it.
bool serverOutOfSight(const ServerSight& sight);

// A scan that cannot tell who records because the recorders are out of
// micwho's sight, as serverOutOfSight says.
class OutOfSightError final : public CaptureError {
 public:
  OutOfSightError();
};

}  // namespace micwho::platform
