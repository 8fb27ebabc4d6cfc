"""What the live tests share, and their runner: the real micwho against a real
sound server started by scripts/sound-server.

MICWHO_LIVE_SERVER names the server (pulseaudio or pipewire) and
MICWHO_LIVE_RUNTIME its runtime folder. What micwho reports is compared with
what the server itself says (pactl) and with /proc. Run as a program, this
runs every test_live_*.py here; each of them also runs alone, with the names
of tests to run as unittest takes them.
"""

import os
import re
import signal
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
SOUND_SERVER = os.path.join(HERE, "..", "..", "scripts", "sound-server")
EMPTY = {"micActive": False, "processes": []}


def server_env(runtime=RUNTIME, **extra):
    env = dict(os.environ)
    env.pop("PULSE_SERVER", None)
    env["XDG_RUNTIME_DIR"] = runtime
    # A client of another user than the server's (root, in the cases that
    # need it) is not given the server's runtime folder by libpulse.
    if os.path.isdir(runtime) and os.stat(runtime).st_uid != os.getuid():
        env["PULSE_SERVER"] = "unix:" + os.path.join(runtime, "pulse", "native")
    env.update(extra)
    return env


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


def micwho_report():
    result = run_once(MICWHO, [], server_env())
    if result.status != 0 or result.stderr:
        raise AssertionError("micwho failed: %r %r" % (result.status, result.stderr))
    [report] = report_lines(result.stdout)
    return report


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


def executable_of(pid):
    return os.readlink("/proc/%d/exe" % pid)


def record_of(pid, name, **more):
    """A report's record of a process, as /proc knows it."""
    record = {"appName": name, "executable": executable_of(pid), "pid": pid}
    record.update(more)
    return record


def capturing(*records):
    return {"micActive": True, "processes": list(records)}


class LiveTest(unittest.TestCase):
    def setUp(self):
        self.recorders = Recorders(self)

    def load_module(self, name, *arguments):
        """A server module, unloaded when the test ends."""
        index = pactl("load-module", name, *arguments).strip()
        self.addCleanup(subprocess.run, ["pactl", "unload-module", index], env=server_env(),
                        capture_output=True)
        return index

    def load_loopback(self, source, sink):
        """A loopback from source into sink, once both its ends are linked:
        PipeWire's session manager links them a moment after the module loads."""
        index = self.load_module("module-loopback", "source=" + source, "sink=" + sink)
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
