"""What the live tests share, and their runner: the real micwho against a real
sound server started by scripts/sound-server.

MICWHO_LIVE_SERVER names the server (pulseaudio or pipewire) and
MICWHO_LIVE_RUNTIME its runtime folder. What micwho reports is compared with
what the server itself says (pactl) and with /proc. Run as a program, this
runs every test_live_*.py here; each of them also runs alone, with the names
of tests to run as unittest takes them.
"""

import atexit
import contextlib
import json
import os
import re
import select
import signal
import socket
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "process"))
from micwho_process import read_packets, report_lines, run_once  # noqa: E402,F401

SERVER = os.environ.get("MICWHO_LIVE_SERVER", "")
RUNTIME = os.environ.get("MICWHO_LIVE_RUNTIME", "")
MICWHO = os.environ.get("MICWHO_BINARY", "")
CAPTURE_STREAM = os.environ.get("MICWHO_CAPTURE_STREAM", "")
NATIVE_HANDOFF = os.environ.get("MICWHO_NATIVE_HANDOFF", "")
REFUSE_PIDFD_GETFD = os.environ.get("MICWHO_REFUSE_PIDFD_GETFD", "")
OLDER_KERNEL = os.environ.get("MICWHO_OLDER_KERNEL", "")
UNDUMPABLE = os.environ.get("MICWHO_UNDUMPABLE", "")
DESKTOP_USER = os.environ.get("MICWHO_DESKTOP_USER", "")
SOUND_SERVER = os.path.join(HERE, "..", "..", "scripts", "sound-server")
EMPTY = {"micActive": False, "processes": []}

# The runtime folder of the server that the clients, pactl and micwho use
# now: the fixture's, unless a policy runs the test on a server of its own.
serving = [RUNTIME]


def server_env(runtime=None, **extra):
    runtime = runtime or serving[-1]
    env = dict(os.environ)
    env.pop("PULSE_SERVER", None)
    env["XDG_RUNTIME_DIR"] = runtime
    # A client of another user than the server's (root, in the cases that
    # need it) is not given the server's runtime folder by libpulse.
    if os.path.isdir(runtime) and os.stat(runtime).st_uid != os.getuid():
        env["PULSE_SERVER"] = "unix:" + os.path.join(runtime, "pulse", "native")
    env.update(extra)
    return env


def context_switches(pid):
    """Every switch of each of pid's threads, voluntary or not."""
    total = 0
    task = "/proc/%d/task" % pid
    for thread in os.listdir(task):
        with open(os.path.join(task, thread, "status")) as status:
            for line in status:
                if "ctxt_switches:" in line:
                    total += int(line.split()[-1])
    return total


def pactl(*arguments):
    return subprocess.run(["pactl"] + list(arguments), env=server_env(), check=True,
                          capture_output=True, text=True, timeout=30).stdout


def client_names_by_pid():
    """application.name per application.process.id, as the server lists them."""
    names = {}
    for block in pactl("list", "clients").split("Client #")[1:]:
        name = re.search(r'application\.name = "(.*)"', block)
        pid = re.search(r'application\.process\.id = "(\d+)"', block)
        if name and pid:
            names[int(pid.group(1))] = name.group(1)
    return names


def micwho_report(policy=None):
    command, env = policy.micwho() if policy else ([MICWHO], server_env())
    result = run_once(command[0], command[1:], env)
    if result.status != 0 or result.stderr:
        raise AssertionError("micwho failed: %r %r" % (result.status, result.stderr))
    [report] = report_lines(result.stdout)
    return report


def first_watch_report(policy=None):
    """The first line of a watch, parsed; the watch is then ended."""
    command, env = policy.micwho("--watch") if policy else ([MICWHO, "--watch"], server_env())
    with subprocess.Popen(command, env=env, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE) as watch:
        try:
            ready, _, _ = select.select([watch.stdout], [], [], 10)
            line = watch.stdout.readline() if ready else b""
        finally:
            watch.kill()
            _, errors = watch.communicate(timeout=30)
    if not line.endswith(b"\n") or errors:
        raise AssertionError("the watch wrote no first line: %r %r" % (line, errors))
    return json.loads(line)


def free_tcp_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Policy:
    """A kernel policy that micwho runs under, as a context in which a test
    starts its clients and runs micwho: "default", the desktop fixture as it
    is; "yama", micwho launched so that the kernel refuses it pidfd_getfd, as
    Yama's ptrace_scope 1 to 3 do with the server's sockets; "uninspectable
    server", a pulse server of the same kind whose own user may not read its
    fd table nor copy its sockets (it has its own runtime folder, and on
    PipeWire its own daemon); "micwho over tcp", micwho connected to the
    fixture's server through module-native-protocol-tcp, while every other
    client stays on the unix socket; "kernel before 6.5", micwho launched so
    that the kernel knows no SO_PEERPIDFD, as Debian 12's does. Beside them,
    "kernel 6.5 to 6.15, peers reaped" answers SO_PEERPIDFD with ESRCH for
    every peer, as those kernels do for one that has been reaped: only for a
    test where the peer that matters has been."""

    NAMES = ("default", "yama", "uninspectable server", "micwho over tcp", "kernel before 6.5")
    LAUNCHERS = {
        "yama": [REFUSE_PIDFD_GETFD],
        "kernel before 6.5": [OLDER_KERNEL, "before-6.5"],
        "kernel 6.5 to 6.15, peers reaped": [OLDER_KERNEL, "reaped-peers"],
    }

    def __init__(self, name):
        self.name = name
        self.runtime = uninspectable_runtime() if name == "uninspectable server" else RUNTIME
        self.launcher = self.LAUNCHERS.get(name, [])
        self.tcp_module = None
        self.micwho_env = {}

    def __enter__(self):
        serving.append(self.runtime)
        if self.name == "micwho over tcp":
            port = free_tcp_port()
            self.tcp_module = pactl("load-module", "module-native-protocol-tcp",
                                    "port=%d" % port, "listen=127.0.0.1",
                                    "auth-ip-acl=127.0.0.1", "auth-anonymous=1").strip()
            self.micwho_env = {"PULSE_SERVER": "tcp:127.0.0.1:%d" % port}
        return self

    def __exit__(self, *_):
        if self.tcp_module is not None:
            subprocess.run(["pactl", "unload-module", self.tcp_module], env=server_env(),
                           capture_output=True, timeout=30)
            self.tcp_module = None
        serving.pop()

    def micwho(self, *arguments):
        """micwho's command and environment under this policy."""
        return self.launcher + [MICWHO] + list(arguments), server_env(**self.micwho_env)

    def __str__(self):
        return self.name

    @property
    def refuses_copies(self):
        """Whether the kernel refuses micwho copies of the server's sockets,
        and with them the record of who made each connection."""
        return self.name in ("yama", "uninspectable server")


def policies():
    """Each policy in turn; a test runs its table under each, as subtests."""
    return [Policy(name) for name in Policy.NAMES]


_second_servers = {}


def second_server(name, **env):
    """The runtime folder of a second server of the fixture's kind, started on
    first use with env added to scripts/sound-server's (as the user running
    the tests, or, run as root, as the desktop user) and stopped when the
    tests end."""
    if name not in _second_servers:
        runtime = RUNTIME + "-" + name
        command = [SOUND_SERVER, "start", SERVER, runtime]
        if os.getuid() == 0 and DESKTOP_USER:
            command.append(DESKTOP_USER)
        started_env = dict(os.environ, MICWHO_REQUIRE_SOUND_SERVERS="1", **env)
        started_env.pop("XDG_RUNTIME_DIR", None)
        atexit.register(subprocess.run, [SOUND_SERVER, "stop", runtime], capture_output=True,
                        timeout=60)
        started = subprocess.run(command, env=started_env, capture_output=True, text=True,
                                 timeout=120)
        if started.returncode != 0:
            raise AssertionError("the %s server did not start: %s" % (name, started.stderr))
        _second_servers[name] = runtime
    return _second_servers[name]


def uninspectable_runtime():
    """A server whose pulse server is not dumpable."""
    return second_server("uninspectable", SOUND_SERVER_PRELOAD=UNDUMPABLE)


@contextlib.contextmanager
def daemon_with_a_filter():
    """PipeWire whose daemon runs a filter of its own (a loopback from testmic
    into the sink "looped"), as a desktop with such a drop-in does; the
    clients and micwho of the block use it."""
    serving.append(second_server("filtering", SOUND_SERVER_DAEMON_FILTER="1"))
    try:
        yield
    finally:
        serving.pop()


class Recorders:
    """Recording processes started for one test and stopped after it."""

    def __init__(self, test):
        self.processes = []
        test.addCleanup(self.stop_all)

    def start(self, command, extra_env=None, streams=1):
        before = self.linked_stream_count()
        process = self.spawn(command, extra_env)
        self.wait_for_streams(before + streams, process)
        return process

    def spawn(self, command, extra_env=None, pass_fds=(), stdout=subprocess.DEVNULL):
        # A group of its own, so that stopping it also ends what a wrapper such
        # as unshare started (unshare itself ignores SIGTERM while it waits).
        process = subprocess.Popen(command, env=server_env(**(extra_env or {})), pass_fds=pass_fds,
                                   stdin=subprocess.DEVNULL, stdout=stdout,
                                   stderr=subprocess.DEVNULL, start_new_session=True)
        self.processes.append(process)
        return process

    def stop(self, process):
        os.killpg(process.pid, signal.SIGTERM)
        try:
            process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()
        self.processes.remove(process)

    def stop_all(self):
        for process in list(self.processes):
            self.stop(process)

    @classmethod
    def wait_for_streams(cls, count, process=None):
        deadline = time.monotonic() + 10
        while cls.linked_stream_count() < count:
            if time.monotonic() > deadline or (process and process.poll() is not None):
                raise AssertionError("no recording stream from %r" % (process and process.args))
            time.sleep(0.05)

    @staticmethod
    def linked_stream_count():
        """Recording streams that the server has connected to a source: a
        PipeWire stream exists for a moment before the session manager links it."""
        linked = 0
        for line in pactl("list", "short", "source-outputs").splitlines():
            source = line.split("\t")[1]
            linked += source.isdigit() and int(source) != 0xFFFFFFFF
        return linked

    def player(self, sink):
        """A client playing silence into a sink."""
        before = len(pactl("list", "short", "sink-inputs").splitlines())
        process = self.spawn(["pacat", "--playback", "-d", sink, "/dev/zero"])
        deadline = time.monotonic() + 10
        while len(pactl("list", "short", "sink-inputs").splitlines()) <= before:
            if time.monotonic() > deadline or process.poll() is not None:
                raise AssertionError("no playback stream into %s" % sink)
            time.sleep(0.05)
        return process

    def parecord(self, *arguments, extra_env=None):
        return self.start(["parecord"] + list(arguments) + ["/dev/null"], extra_env)

    def capture_stream(self, mode, source="testmic"):
        return self.start([CAPTURE_STREAM, mode, source], streams=2 if mode == "twice" else 1)


def pulse_server_pid():
    """The pulse server that serves now: the child of the socket activator of
    its runtime folder. Its command line is readable even where the server
    is not dumpable, unlike its environment or executable."""
    socket_path = os.path.join(serving[-1], "pulse", "native").encode()
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as cmdline:
                words = cmdline.read().split(b"\0")
            with open("/proc/%s/task/%s/children" % (pid, pid)) as children:
                servers = [int(child) for child in children.read().split()]
        except OSError:
            continue
        if any(word.endswith(b"socket-activate") for word in words[:2]) and \
                socket_path in words and len(servers) == 1:
            return servers[0]
    raise AssertionError("no pulse server runs for " + serving[-1])


def hidden_processes():
    """The processes of this user that hide their fd tables (not dumpable),
    the pulse server that serves now aside: where the kernel refuses micwho
    copies of the server's sockets, nothing it gives rules them out as the
    holder of a connection that no readable fd table holds."""
    server = pulse_server_pid()
    hidden = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit() or int(pid) in (server, os.getpid()):
            continue
        try:
            if os.stat("/proc/" + pid).st_uid != os.getuid():
                continue
            with open("/proc/%s/stat" % pid) as stat:
                if stat.read().rsplit(")", 1)[1].split()[0] in ("Z", "X"):
                    continue
            os.listdir("/proc/%s/fd" % pid)
        except PermissionError:
            hidden.append(int(pid))
        except OSError:
            continue
    return hidden


def sockets_of(pid):
    """The sockets in a process's fd table, by the names /proc gives them."""
    held = set()
    for fd in os.listdir("/proc/%d/fd" % pid):
        try:
            target = os.readlink("/proc/%d/fd/%s" % (pid, fd))
        except OSError:
            continue
        if target.startswith("socket:"):
            held.add(target)
    return held


def let_go(recorder, holder):
    """Has a capture-stream that gave its connection to `holder` let go of
    it (SIGUSR2), and waits until only `holder` holds it."""
    shared = sockets_of(recorder.pid) & sockets_of(holder)
    if not shared:
        raise AssertionError("%d holds no connection of %d's" % (holder, recorder.pid))
    recorder.send_signal(signal.SIGUSR2)
    deadline = time.monotonic() + 10
    while sockets_of(recorder.pid) & shared:
        if time.monotonic() > deadline:
            raise AssertionError("%d did not let go of its connection" % recorder.pid)
        time.sleep(0.02)
    if not sockets_of(holder) & shared:
        raise AssertionError("%d no longer holds the connection" % holder)


def executable_of(pid):
    return os.readlink("/proc/%d/exe" % pid)


def record_of(pid, name, **more):
    """A report's record of a process, as /proc knows it."""
    record = {"appName": name, "executable": executable_of(pid), "pid": pid}
    record.update(more)
    return record


def capturing(*records):
    return {"micActive": True, "processes": list(records)}


def _runs(pid):
    try:
        with open("/proc/%d/stat" % pid) as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] not in ("Z", "X")
    except OSError:
        return False


def dead_server():
    """Why the fixture's server no longer serves, or None while it does: a
    process that sound-server started has gone (the pulse server's socket
    activator ends with the pulse server), or its socket with it."""
    try:
        with open(os.path.join(RUNTIME, "pids")) as pids:
            started = [int(pid) for pid in pids.read().split()]
    except OSError:
        return "no server was started in " + RUNTIME
    gone = [pid for pid in started if not _runs(pid)]
    if gone:
        return "its process %s has gone" % ", ".join(map(str, gone))
    if SERVER != "pipewire-native" and not os.path.exists(os.path.join(RUNTIME, "pulse", "native")):
        return "its socket has gone"
    return None


def start_fresh_server():
    command = [SOUND_SERVER, "start", SERVER, RUNTIME]
    if os.getuid() == 0 and DESKTOP_USER:
        command.append(DESKTOP_USER)
    started = subprocess.run(command, env=dict(os.environ, MICWHO_REQUIRE_SOUND_SERVERS="1"),
                             capture_output=True, text=True, timeout=120)
    if started.returncode != 0:
        raise AssertionError("no fresh server started: " + started.stderr)


# The case that ran last, and whether the server's death was already told.
_cases = {"last": None, "death told": False}


def _server_died_after(case, reason):
    raise AssertionError("the sound server died after %s: %s" % (case, reason))


def keep_a_server_serving(test):
    """A server that crashed fails the case it crashed in, and no other: the
    case ends with an error when the server died while it ran; a server found
    dead before a case (it died just after the last case's end) is an error
    of the module, naming that last case. Either way the cases after it run
    against a fresh server."""
    reason = dead_server()
    if reason:
        if not _cases["death told"]:
            unittest.addModuleCleanup(_server_died_after, _cases["last"], reason)
        start_fresh_server()
    _cases["death told"] = False

    def check():
        _cases["last"] = test.id()
        died = dead_server()
        if died:
            _cases["death told"] = True
            raise AssertionError("the sound server died during this case: " + died)

    test.addCleanup(check)


class LiveTest(unittest.TestCase):
    def setUp(self):
        keep_a_server_serving(self)
        self.recorders = Recorders(self)

    def load_module(self, name, *arguments, until=None):
        """A server module, unloaded when the test ends, or when the ExitStack
        `until` closes."""
        index = pactl("load-module", name, *arguments).strip()
        (until.callback if until else self.addCleanup)(
            subprocess.run, ["pactl", "unload-module", index], env=server_env(),
            capture_output=True, timeout=30)
        return index

    def load_loopback(self, source, sink, until=None):
        """A loopback from source into sink, once both its ends are linked:
        PipeWire's session manager links them a moment after the module loads."""
        index = self.load_module("module-loopback", "source=" + source, "sink=" + sink,
                                 until=until)
        deadline = time.monotonic() + 10
        while not (index_of("sources", source) in stream_ends("source-outputs") and
                   index_of("sinks", sink) in stream_ends("sink-inputs")):
            self.assertLess(time.monotonic(), deadline, "the loopback was never linked")
            time.sleep(0.05)
        return index


def index_of(kind, name):
    """The index of the sink or source of that name."""
    for line in pactl("list", "short", kind).splitlines():
        fields = line.split("\t")
        if fields[1] == name:
            return fields[0]
    raise AssertionError("no %s named %s" % (kind, name))


def stream_ends(kind):
    """The sources or sinks that the recording or playing streams are linked to."""
    return {line.split("\t")[1] for line in pactl("list", "short", kind).splitlines()}


def skip_unless_a_server_runs():
    """Exits with 77, which CTest counts as skipped, when no server runs."""
    unavailable = os.path.join(RUNTIME, "unavailable")
    if not SERVER or not os.path.isdir(RUNTIME):
        print("SKIPPED: no live sound server was set up")
        sys.exit(77)
    if os.path.exists(unavailable):
        print("SKIPPED: " + open(unavailable).read().strip())
        sys.exit(77)


if __name__ == "__main__":
    skip_unless_a_server_runs()
    unittest.main(module=None, argv=[sys.argv[0], "discover", "-s", HERE, "-p", "test_live_*.py",
                                     "-v"])
