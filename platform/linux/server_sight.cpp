/*
 * Boils a scan's findings about the server down to a few flags and judges from them whether
 * recorders can be told. sightOf does the asking of the kernel; serverOutOfSight works on its
 * result alone.
 */
#include "platform/linux/server_sight.h"

namespace micwho::platform {
namespace {

constexpr const char* kOutOfSight =
    "tell who records failed: the sound server runs outside the sandbox or container that "
    "micwho runs in, where micwho cannot see which process records; run micwho outside it "
    "(from a Flatpak app: flatpak-spawn --host micwho)";

}  // namespace

ServerSight sightOf(const std::optional<OwnConnection>& own, KernelFacts& kernel) {
  ServerSight sight;
  sight.serverFound = kernel.serverPID() > 0;
  // The connection stays unknown here, which serverOutOfSight does not count as out of sight.
  if (!own) return sight;
  if (own->overTCP) {
    sight.connection = ServerSight::Connection::tcp;
    sight.serverEndHere = own->serverEnd != 0;
  } else {
    sight.connection = ServerSight::Connection::unix;
    sight.listenerMakerSeen = own->serverPID > 0 && kernel.identityOf(own->serverPID) != nullptr;
  }
  return sight;
}

bool serverOutOfSight(const ServerSight& sight) {
  if (sight.serverFound) return false;
  switch (sight.connection) {
    case ServerSight::Connection::unix: return !sight.listenerMakerSeen;
    // No visible process was found holding the server's end, so an end on this machine means a
    // hidden holder.
    case ServerSight::Connection::tcp: return sight.serverEndHere;
    case ServerSight::Connection::unknown: break;
  }
  return false;
}

OutOfSightError::OutOfSightError() : CaptureError(kOutOfSight, kOutOfSight) {}

}  // namespace micwho::platform
