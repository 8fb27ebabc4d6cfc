#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/linux/kernel_facts.h"
#include "platform/pulse/capture_rules.h"
#include "platform/pulse/server_records.h"
#include "platform/pulse/server_state.h"

namespace micwho::platform::pulse {

// What the server says of a client, as far as finding its process goes.
struct ClientClaim {
  std::uint32_t index = 0;
  // application.process.id, when it is a number: what the client says of
  // itself, which the kernel must confirm.
  std::optional<std::int32_t> claimedPID;
  std::optional<std::string> claimedBinary;  // application.process.binary
  std::optional<std::string> applicationID;  // application.id: likewise its own word
  // PipeWire's record of the Flatpak application whose process made the
  // client's connection (pipewire.access.portal.app_id).
  std::optional<std::string> portalAppID;
  // PipeWire's own record of the peer, for a client that talks to PipeWire
  // itself; absent for one that talks through the pulse server, where that
  // record is the pulse server's pid.
  std::optional<std::int32_t> securePID;
  Capture capture = Capture::none;
  // Whether the server says that the client came over a connection of its
  // own: every client of PulseAudio; on PipeWire, those its pulse server made
  // for a connection (client.api). The others are the pulse server's own.
  bool connected = true;
  // The server's record of the client, whose words (its name, its
  // application id) describe the process it is found to be.
  const ClientState* state = nullptr;
};

// One process behind a capturing client.
struct Capturer {
  std::int32_t pid = 0;
  // The client whose words describe the process: it made the client's
  // connection, and nothing leaves it in doubt which client is which. Null
  // when none does.
  const ClientState* describedBy = nullptr;
  bool operator==(const Capturer&) const = default;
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

// Whether pid, the process of a client that talks to PipeWire itself, is
// PipeWire's daemon: it holds the far end of a connection that the pulse
// server made, or, where the server hides its fd table, one of its own
// connections was made by the server. A client's word (core.daemon) alone
// decides nothing: where the kernel cannot tell, it is no daemon.
bool servesPulseServer(std::int32_t pid, KernelFacts& kernel, ServerPeers& peers);

// The processes behind each capturing client, in the order of `clients`, in
// micwho's pid namespace, each once; empty for a client that does not
// capture, for the sound servers themselves and for processes that have
// ended.
//
// A client of the pulse protocol says who it is, and may say anything. The
// kernel records who made each connection to the server (the connecting
// process, on the server's end) and /proc who holds each client's end now.
// Clients and connections are paired over all the evidence at once: a claimed
// pid that made or holds the connection, PipeWire's record of the sandbox
// that made it against the sandbox's own, a claimed pid inside the
// connecting process's pid namespace, a claimed application id against the
// sandbox's, a claimed binary against the executable. Every pairing of the
// greatest weight of evidence counts; where several remain, a capturing
// client is reported with every process it may be, and none is picked by
// the order in which the server or the kernel lists them.
//
// A capturing client's connection is reported under a process that really
// holds it. Where the kernel confirms one (the process that made it runs and
// its fd table holds it; where the kernel names no maker, a process that a
// client claims to be and whose table holds it), that one alone, and no
// other fd table is read. Where it confirms none (the maker has gone, has
// let go of it or hides its table; no claim names a holder), every process
// whose fd table holds it, however it came there, with the maker where it
// runs and hides its table. Where no process on this machine can be found
// for a connection (a client on another machine, or one micwho may not look
// into), the client's claimed pid stands while that process lives and its
// fd table, where micwho may read it, holds a connection to the server; else
// the pulse server, through which the audio leaves, is reported.
//
// A client that talks to PipeWire itself (ClientClaim::securePID) is paired
// with nothing: PipeWire's record names the process that made its
// connection, and the daemon's connections say whether that process still
// holds it, as for a pulse client's connection.
//
// The server's own recording stream (the simple protocol's) sends what it
// records to the connections of `simpleProtocol`'s listeners alone.
// `daemon` is PipeWire's daemon as the kernel shows it (the far end of
// micwho's own connection to it), 0 where it is not known: its connections
// say who made each native client's, and its own clients run its filters.
//
// `unheld`, where given, receives the capturing clients (indices into
// `clients`) that no connection held by a process micwho sees accounts for:
// one named by its claim or PipeWire's record alone, one with a connection
// that no process micwho sees holds and no server to report in its stead.
// Where the server is in sight those answers stand; where it is out of
// sight, they cannot. It is left as it was where no client captures.
std::vector<std::vector<Capturer>> attributeProcesses(const std::vector<ClientClaim>& clients,
                                                      KernelFacts& kernel, ServerPeers& peers,
                                                      const SimpleProtocolListeners& simpleProtocol,
                                                      std::int32_t daemon = 0,
                                                      std::set<std::size_t>* unheld = nullptr);

}  // namespace micwho::platform::pulse
