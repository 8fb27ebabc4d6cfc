"""The mutants that tests/mutation/run tries: each one small semantic change
in one file, an exact snippet of the source and what replaces it. `live`
names the CTest tests beyond the unit and process tests that reach the code;
`equivalent` says why no behaviour can tell the mutant from the source."""

LINUX = "platform/linux/"
LINUX_SYSTEM = "platform/linux_system/"
SOUND_CARDS = "platform/sound_cards/"
PIPEWIRE = "platform/pipewire/"
PULSE = "platform/pulse/"
VM = r"^soundcard\.vm$"
NATIVE = r"^live\.pipewire-native$"
PULSE_SERVERS = r"^live\.(pulseaudio|pipewire)$"


def mutant(id, file, what, original, replacement, **extra):
    return dict(id=id, file=file, what=what, original=original, replacement=replacement, **extra)


MUTANTS = [
    # Sound cards: the kernel's texts and who records from a card.
    mutant("S1", SOUND_CARDS + "sound_cards.cpp", "a draining capture is not running",
           'value == "RUNNING" || value == "DRAINING"', 'value == "RUNNING"', live=[VM]),
    mutant("S2", SOUND_CARDS + "sound_cards.cpp", "a loopback's feed on the same device",
           "s.device == 1 - capture.device", "s.device == capture.device", live=[VM]),
    mutant("S3", SOUND_CARDS + "sound_cards.cpp", "an owner hiding its fd table is no recorder",
           "(!owner->readable || holds(*owner, {s->card, s->device, true}))",
           "holds(*owner, {s->card, s->device, true})", live=[VM]),
    mutant("S4", SOUND_CARDS + "sound_cards.cpp", "a holder without a timer counts as a dsnoop client",
           "if (!holder.holdsTimer || owns(uncounted, holder.pid)) continue;",
           "if (owns(uncounted, holder.pid)) continue;", live=[VM]),
    mutant("S5", SOUND_CARDS + "sound_cards.cpp", "the sound servers stay among the recorders",
           "recorders.erase(server);", "recorders.erase(-server);", live=[VM]),
    mutant("R1", SOUND_CARDS + "sound_cards.cpp", "a playback node counts as a capture node",
           "node && node->capture", "node", live=[VM]),
    mutant("R2", SOUND_CARDS + "sound_cards.cpp", "a held timer goes unnoticed",
           "holder.holdsTimer = true;", "holder.holdsTimer = false;", live=[VM]),
    mutant("R3", SOUND_CARDS + "sound_card_reads.cpp", "an owner hiding its fd table is dropped",
           "!holder.readable && (errno == EACCES || errno == EPERM)", "false", live=[VM]),
    mutant("R4", SOUND_CARDS + "sound_card_reads.cpp", "a substream's owner is the thread, not its process",
           "s.status.owner = status ? threadGroupIn(*status) : 0;",
           "s.status.owner = status ? s.status.owner : 0;", live=[VM]),

    mutant("R5", SOUND_CARDS + "sound_card_reads.cpp", "a closed substream's owner is looked up",
           "if (!s.status.open || s.status.owner <= 0) continue;",
           "if (s.status.owner <= 0) continue;", live=[VM],
           equivalent="the kernel writes no owner_pid for a closed substream, so its owner is 0"),
    mutant("R6", SOUND_CARDS + "sound_card_reads.cpp", "capture substreams are read as playback",
           "readStream(card, *device, true, cards);", "readStream(card, *device, false, cards);",
           live=[VM]),

    # Which server answers.
    mutant("A1", LINUX_SYSTEM + "answering_server.cpp", "any pulse failure falls back to the graph",
           "if (!error.nothingListens() || (named != nullptr && *named != '\\0')) throw;",
           "if (named != nullptr && *named != '\\0') throw;", live=[PULSE_SERVERS]),
    mutant("A2", LINUX_SYSTEM + "answering_server.cpp", "an empty PULSE_SERVER names a server",
           "(named != nullptr && *named != '\\0')", "(named != nullptr)", live=[NATIVE],
           equivalent="libpulse refuses an empty PULSE_SERVER as an invalid server, which is "
           "no failure of nothing listening, so it is thrown either way"),
    mutant("A3", LINUX_SYSTEM + "answering_server.cpp", "on the graph, changes are heard from pulse",
           "return onGraph_ ? graph_.hearsChanges() : pulse_.hearsChanges();",
           "return pulse_.hearsChanges();", live=[NATIVE]),

    # PipeWire's graph alone.
    mutant("G1", LINUX + "process_application.cpp",
           "the client's application id wins over the sandbox's",
           "if (!application.bundleIdentifier) application.bundleIdentifier",
           "application.bundleIdentifier", live=[NATIVE, PULSE_SERVERS]),
    mutant("G2", LINUX + "process_application.cpp", "the client's name is not taken",
           "application.localizedName = words->applicationName;", "",
           live=[NATIVE, PULSE_SERVERS]),
    mutant("G3", LINUX + "process_application.cpp", "an empty executable path is reported",
           "identity != nullptr && !identity->executable.empty()", "identity != nullptr",
           live=[NATIVE, PULSE_SERVERS]),
    mutant("G4", PIPEWIRE + "graph_system.cpp", "changes are heard without the parent's exit",
           "return graph_.connected() && end_.hearsParentExit();", "return graph_.connected();",
           live=[NATIVE],
           equivalent="without a pidfd every wait is cut to a second to ask the parent's id, so "
           "the parent's exit ends the watch either way; only the idle rescans differ"),
    mutant("G5", PIPEWIRE + "graph_system.cpp", "the daemon is no sound server",
           "daemon_ = kernel.serverPID();", "daemon_ = 0;", live=[NATIVE, VM]),
    mutant("G6", PIPEWIRE + "graph_system.cpp", "every message of the daemon is a change",
           "if (wake != Wake::changed || graph_.heard()) return wake;", "return wake;",
           live=[NATIVE]),
    mutant("P1", PIPEWIRE + "graph_recorders.cpp", "the daemon's own clients are not passed over",
           "if (!pid || *pid == daemon_) continue;", "if (!pid) continue;", live=[NATIVE]),
    mutant("P2", PIPEWIRE + "graph_recorders.cpp", "a holder by the maker's pid is the maker",
           "const bool maker = makerRuns && holder == pid;", "const bool maker = holder == pid;",
           live=[NATIVE]),
    mutant("P3", PIPEWIRE + "graph_recorders.cpp", "the least speech rate is no speech",
           "if (node.rate && *node.rate < kLeastSpeechRate) continue;",
           "if (node.rate && *node.rate <= kLeastSpeechRate) continue;", live=[NATIVE]),
    mutant("P4", PIPEWIRE + "graph_recorders.cpp", "a TCP connection makes the makers unknown",
           "c.connector.has_value() || c.overTCP", "c.connector.has_value()", live=[NATIVE]),
    mutant("P5", PIPEWIRE + "graph_recorders.cpp", "a recorded pid holding none of the connections",
           "kernel_.holdsAnyOf(pid, clientEndsOf(*connections_)) == Holding::holdsNot", "false",
           live=[NATIVE]),
    mutant("P6", PIPEWIRE + "graph_recorders.cpp", "a later client's words do not describe a holder",
           "if (!added && !entry->second) entry->second = describedBy;",
           "if (!added && !entry->second) entry->second = std::nullopt;", live=[NATIVE]),

    # The server's connections, as the kernel tells of them.
    mutant("C1", LINUX + "server_connections.cpp", "a reaped peer (ESRCH) is taken to run",
           "gone = errno == ESRCH;", "gone = false;", live=[r"^live\.pipewire\.pid_reuse$"]),
    mutant("C2", LINUX + "server_connections.cpp", "without a pidfd a live maker is gone",
           "return !pid || (::kill(*pid, 0) != 0 && errno == ESRCH);",
           "return !pid || ::kill(*pid, 0) == 0;",
           live=[PULSE_SERVERS]),
    mutant("C3", LINUX + "server_connections.cpp", "a socket the server made counts as accepted",
           "return socket.type == SOCK_STREAM && !socket.listening && !socket.name.empty();",
           "return socket.type == SOCK_STREAM && !socket.listening;", live=[PULSE_SERVERS]),
    mutant("C4", LINUX + "server_connections.cpp", "a descriptor closed meanwhile stops the copies",
           "mayCopy = pidfd && (copy || (errno != EPERM && errno != EACCES));",
           "mayCopy = pidfd && copy;", live=[PULSE_SERVERS]),
    mutant("C5", LINUX + "server_connections.cpp", "uncopied connections have no user",
           "if (owners[i] != nullptr) current[uncopiedUnix[i]].connection->clientUID = owners[i]->uid;",
           "", live=[PULSE_SERVERS]),
    mutant("C6", LINUX + "server_connections.cpp", "a TCP connection's listener port is lost",
           "connection.listenerPort = portOf(addresses->local);",
           "connection.listenerPort = portOf(addresses->remote);",
           live=[PULSE_SERVERS]),

    # Who holds a socket.
    mutant("H1", LINUX + "socket_holders.cpp", "the processes to pass over are looked into",
           "if (passOver(pid)) continue;", "if (passOver(pid) && pid == 0) continue;",
           live=[PULSE_SERVERS]),
    mutant("H2", LINUX + "socket_holders.cpp", "hidden fd tables are not kept aside",
           "holders.hidden.push_back(pid);", "", live=[PULSE_SERVERS]),
    mutant("H3", LINUX + "socket_holders.cpp", "the wanted inodes are searched unsorted",
           "std::sort(wanted.begin(), wanted.end());", "", live=[PULSE_SERVERS]),
    mutant("H4", LINUX + "socket_holders.cpp", "a maker hiding its fd table holds nothing",
           "if (makerRuns && maker == Holding::cannotTell) holders.push_back(*connection.connector);",
           "", live=[PULSE_SERVERS, NATIVE]),
    mutant("H5", LINUX + "socket_holders.cpp", "a maker's confirmed connection is searched for",
           "if (maker == Holding::holds) {",
           "if (false) {", live=[PULSE_SERVERS, NATIVE]),

    # Finding a server that hides its fd table.
    mutant("K1", LINUX + "proc_kernel_facts.cpp", "a hidden process of any user may be the server",
           "(!end.uid || identity->uid == *end.uid)", "true", live=[PULSE_SERVERS]),
    mutant("K2", LINUX + "proc_kernel_facts.cpp", "of two hidden children the last is named",
           "    if (found != 0) return 0;\n", "", live=[PULSE_SERVERS]),
    mutant("K3", LINUX + "proc_kernel_facts.cpp", "a hidden listener maker is not the server",
           "return *far.holder = uninspectableHolder(far, candidates);",
           "return *far.holder = uninspectableHolder(far, far.lead.hints);",
           live=[PULSE_SERVERS]),
    mutant("K4", LINUX + "proc_kernel_facts.cpp", "another user's listener adds connections",
           "socket.listening && socket.uid == server->uid &&", "socket.listening &&",
           live=[PULSE_SERVERS]),
    mutant("K5", LINUX + "proc_kernel_facts.cpp", "micwho's own connection counts as a client's",
           "socket.peer != 0 && socket.inode != end && ofAListener(socket)",
           "socket.peer != 0 && ofAListener(socket)", live=[PULSE_SERVERS]),
    mutant("K6", LINUX + "proc_kernel_facts.cpp", "the server end is kept across a new connection",
           "if (known.own != mine->inode || known.inode == 0) {", "if (known.inode == 0) {",
           live=[PULSE_SERVERS]),
    mutant("K7", LINUX + "proc_kernel_facts.cpp", "the daemon is whoever holds the pulse server's end",
           "std::int32_t ProcKernelFacts::daemonPID() { return holderOf(daemon_); }",
           "std::int32_t ProcKernelFacts::daemonPID() { return holderOf(server_); }",
           live=[PULSE_SERVERS]),

    # Attribution of pulse clients to processes.
    mutant("T1", PULSE + "client_attribution.cpp", "the daemon's own client is attributed",
           "if (isDaemonsOwn(clients[i], daemon, kernel, peers)) continue;",
           "if (isDaemonsOwn(clients[i], daemon, kernel, peers) && false) continue;",
           live=[PULSE_SERVERS]),
    mutant("T2", PULSE + "client_attribution.cpp", "a client's own stream may be the daemon's",
           "if (client.capture == Capture::ownStream || !client.securePID) return false;",
           "if (!client.securePID) return false;", live=[PULSE_SERVERS]),
    mutant("T3", PULSE + "client_attribution.cpp", "a hidden native recorder is dropped",
           "} else if (scan.kernel.holdsAnyOf(pid, clientEndsOf(*daemons)) != Holding::holdsNot) {",
           "} else if (scan.kernel.holdsAnyOf(pid, clientEndsOf(*daemons)) == Holding::holds) {",
           live=[PULSE_SERVERS]),
    mutant("T9", PULSE + "client_attribution.cpp",
           "a process that serves the pulse server is the daemon, whatever the graph named",
           "return daemon > 0 ? *client.securePID == daemon\n"
           "                    : servesPulseServer(*client.securePID, kernel, peers);",
           "static_cast<void>(daemon);\n"
           "  return servesPulseServer(*client.securePID, kernel, peers);", live=[PULSE_SERVERS]),
    mutant("T10", PULSE + "client_attribution.cpp",
           "without makers on record, a gone maker's connection is not looked for",
           "if (makersOnRecord) return {};", "if (makersOnRecord || pid > 0) return {};",
           live=[PULSE_SERVERS]),
    mutant("T4", PULSE + "client_attribution.cpp", "a client of no connection sends through the server",
           "if (out.found[i].empty() && client.connected) out.leavesThroughServer.insert(i);",
           "if (out.found[i].empty()) out.leavesThroughServer.insert(i);", live=[PULSE_SERVERS]),
    mutant("T5", PULSE + "client_attribution.cpp", "a hidden holder of another user, not its own, may hold it",
           "(connection.clientUID && identity->uid != *connection.clientUID)",
           "(connection.clientUID && identity->uid == *connection.clientUID)",
           live=[PULSE_SERVERS]),
    mutant("T6", PULSE + "client_attribution.cpp", "a socket the server accepted marks it a peer",
           "if (own != nullptr && own->name.empty() && own->peer != 0)",
           "if (own != nullptr && own->peer != 0)", live=[PULSE_SERVERS]),

    mutant("T7", PULSE + "client_attribution.cpp", "a hidden process serves the pulse server",
           "serves = kernel.holdsAnyOf(pid, listenersEnds) == Holding::holds;",
           "serves = kernel.holdsAnyOf(pid, listenersEnds) != Holding::holdsNot;",
           live=[PULSE_SERVERS]),

    mutant("T8", PULSE + "client_attribution.cpp", "a process by a native maker's pid is the maker",
           "(!connection.connectorGone &&\n"
           "                          scan.kernel.holdsAnyOf(pid, {connection.clientEnd}) != "
           "Holding::holdsNot)",
           "!connection.connectorGone", live=[r"^live\.pipewire\.pid_reuse$"]),

    # What counts as capture on a pulse server.
    mutant("U1", PULSE + "capture_rules.cpp", "the least speech rate is no speech",
           "output.rate >= kLeastSpeechRate", "output.rate > kLeastSpeechRate",
           live=[PULSE_SERVERS]),
    mutant("U2", PULSE + "capture_rules.cpp", "a corked module stream carries capture",
           "if (output.route.client || output.corked || !output.source) continue;",
           "if (output.route.client || !output.source) continue;", live=[PULSE_SERVERS]),
    mutant("U3", PULSE + "capture_rules.cpp", "without a pulse server record no graph node counts",
           "(c.clientAPI || !pulseServer || c.securePID != pulseServer)",
           "(c.clientAPI || c.securePID != pulseServer)", live=[PULSE_SERVERS]),

    # The socket diagnostics.
    mutant("X1", LINUX + "unix_socket_table.cpp", "no socket is listening",
           "socket.listening = message.udiag_state == TCP_LISTEN;", "socket.listening = false;",
           live=[PULSE_SERVERS]),
    mutant("X2", LINUX + "unix_socket_table.cpp", "all lookups in one batch",
           "constexpr std::size_t kBatch = 64;", "constexpr std::size_t kBatch = 100000;",
           live=[PULSE_SERVERS]),
    mutant("X3", LINUX + "unix_socket_table.cpp", "a path keeps what follows its zero byte",
           "name = name.substr(0, name.find('\\0'));", "name = name.substr(0);",
           live=[PULSE_SERVERS]),
]
