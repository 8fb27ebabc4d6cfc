"""micwho on PipeWire without its pulse server (scripts/sound-server's
pipewire-native): nothing listens for the pulse protocol, and the report comes
from PipeWire's graph alone. What it says is checked against what the daemon
says (pw-dump) and /proc: one-shot and watched, pw-record recording testmic,
a pw-loopback recording it, a recorder that says it is the session manager and the daemon, and a recorder
whose connecting process has gone; the daemon's own loopback from testmic is
never a recorder. An idle watch never wakes, and what the daemon tells that
changes no node costs it no scan; a pulse server that PULSE_SERVER names is
the one asked, though PipeWire would answer; on a kernel without pidfds a
watch still ends with its parent; and micwho in a sandbox tells what it
cannot see."""

import ctypes
import json
import os
import shutil
import struct
import subprocess
import tempfile
import time
import unittest

import test_live_sandbox as sandbox
from live_server import (EMPTY, MICWHO, NATIVE_HANDOFF, OLDER_KERNEL, Recorders, capturing,
                         context_switches, daemon_with_a_filter, executable_of, micwho_report,
                         read_packets, report_lines, run_once, server_env,
                         skip_unless_a_server_runs, serving)
from micwho_process import become_subreaper, packet_pipe, wait_with_timeout


class Opens:
    """How often a file has been opened, as inotify tells."""

    IN_OPEN = 0x20

    def __init__(self, test, path):
        libc = ctypes.CDLL(None, use_errno=True)
        self.fd = libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        if self.fd < 0 or libc.inotify_add_watch(self.fd, path.encode(), self.IN_OPEN) < 0:
            raise OSError(ctypes.get_errno(), "inotify")
        test.addCleanup(os.close, self.fd)
        self.seen = 0

    def count(self):
        try:
            while True:
                events = os.read(self.fd, 4096)
                at = 0
                while at < len(events):
                    at += 16 + struct.unpack_from("iIII", events, at)[3]
                    self.seen += 1
        except BlockingIOError:
            return self.seen


def pw_dump():
    return json.loads(subprocess.run(["pw-dump"], env=server_env(), check=True,
                                     capture_output=True, timeout=30).stdout)


def client_name_of(pid, objects):
    """application.name of the client that the daemon records for pid."""
    for entry in objects:
        props = entry.get("info", {}).get("props", {})
        if entry["type"].endswith(":Client") and props.get("pipewire.sec.pid") == pid:
            return props.get("application.name")
    return None


def running_node_of(pid, objects):
    """Whether a node of pid's client runs."""
    clients = {entry["id"] for entry in objects if entry["type"].endswith(":Client") and
               entry.get("info", {}).get("props", {}).get("pipewire.sec.pid") == pid}
    return any(entry["type"].endswith(":Node") and entry["info"].get("state") == "running" and
               entry["info"].get("props", {}).get("client.id") in clients for entry in objects)


def wait_for_running_node(process):
    deadline = time.monotonic() + 10
    while True:
        objects = pw_dump()
        if running_node_of(process.pid, objects):
            return objects
        if time.monotonic() > deadline or process.poll() is not None:
            raise AssertionError("no running node of %r" % (process.args,))
        time.sleep(0.1)


class NativeGraph(unittest.TestCase):
    def setUp(self):
        self.recorders = Recorders(self)
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.folder = folder.name

    def pw_record(self, extra_env=None, arguments=()):
        process = self.recorders.spawn(
            ["pw-record", "--target", "testmic", *arguments,
             os.path.join(self.folder, "%d.wav" % time.time_ns())], extra_env)
        objects = wait_for_running_node(process)
        return process, {"appName": client_name_of(process.pid, objects),
                         "executable": executable_of(process.pid), "pid": process.pid}

    def test_nothing_recording_is_an_empty_report_whatever_the_daemons_filter_records(self):
        self.assertEqual(micwho_report(), EMPTY)
        with daemon_with_a_filter():
            self.assertEqual(micwho_report(), EMPTY)

    def test_a_recorder_is_reported_whatever_it_says_of_itself(self):
        claims = os.path.join(self.folder, "claims")
        os.makedirs(os.path.join(claims, "pipewire", "client.conf.d"))
        with open(os.path.join(claims, "pipewire", "client.conf.d", "claims.conf"), "w") as conf:
            conf.write("context.properties = { wireplumber.daemon = true core.daemon = true }\n")
        for what, extra in (("plain", None), ("claims", {"XDG_CONFIG_HOME": claims})):
            with self.subTest(what):
                process, record = self.pw_record(extra)
                self.assertEqual(record["executable"], "/usr/bin/pw-cat")
                self.assertEqual(micwho_report(), capturing(record))
                self.recorders.stop(process)

    def test_a_loopback_recording_the_microphone_is_reported(self):
        loopback = self.recorders.spawn(
            ["pw-loopback", "--capture-props=node.name=userloop target.object=testmic",
             "--playback-props=target.object=testout"])
        wait_for_running_node(loopback)
        record = {"appName": "pw-loopback", "executable": executable_of(loopback.pid),
                  "pid": loopback.pid}
        self.assertEqual(micwho_report(), capturing(record))

    def test_a_stream_at_a_level_meters_rate_records_nothing(self):
        self.pw_record(arguments=("--rate", "100"))
        self.assertEqual(micwho_report(), EMPTY)

    def test_two_recorders(self):
        records = sorted((self.pw_record()[1] for _ in range(2)), key=lambda r: r["pid"])
        self.assertEqual(micwho_report(), capturing(*records))

    @unittest.skipUnless(NATIVE_HANDOFF, "no native-handoff")
    def test_a_recorder_whose_connecting_process_has_gone_is_the_one_holding_the_connection(self):
        handoff = self.recorders.spawn([NATIVE_HANDOFF, "testmic"], stdout=subprocess.PIPE)
        self.addCleanup(handoff.stdout.close)
        line = handoff.stdout.readline().split()
        self.assertEqual(line[:1], [b"ready"], "the recorder did not start")
        recorder = int(line[1])
        self.assertEqual(micwho_report(), capturing({"appName": "native-handoff",
                                              "executable": executable_of(recorder),
                                              "pid": recorder}))

    def test_a_watch_reports_a_recorder_starting_and_stopping(self):
        out_read, out_write = packet_pipe()
        watcher = subprocess.Popen([MICWHO, "--watch"], env=server_env(), stdin=subprocess.DEVNULL,
                                   stdout=out_write, stderr=subprocess.PIPE)
        os.close(out_write)

        def stop_watcher():
            watcher.kill()
            watcher.wait()
            watcher.stderr.close()
            os.close(out_read)

        self.addCleanup(stop_watcher)

        def next_line(timeout=2):
            return report_lines(read_packets(out_read, time.monotonic() + timeout, count=2))

        self.assertEqual(next_line(), [EMPTY])
        process, record = self.pw_record()
        # The node runs before pw-dump sees it run: the line may be out already.
        self.assertEqual(next_line(), [capturing(record)])
        self.recorders.stop(process)
        self.assertEqual(next_line(), [EMPTY])
        # Nothing more: no line while nothing changes, and no failure; and,
        # hearing the graph, no wakeup either.
        time.sleep(0.5)
        before = context_switches(watcher.pid)
        self.assertEqual(read_packets(out_read, time.monotonic() + 2), [])
        self.assertEqual(context_switches(watcher.pid), before)
        self.assertIsNone(watcher.poll())

    def test_what_the_daemon_tells_that_changes_no_node_costs_no_scan(self):
        # Each scan asks the pulse server first, and libpulse reads its
        # client configuration for each connection it tries.
        conf = os.path.join(self.folder, "client.conf")
        open(conf, "w").close()
        opens = Opens(self, conf)
        out_read, out_write = packet_pipe()
        watcher = subprocess.Popen([MICWHO, "--watch"], env=server_env(PULSE_CLIENTCONFIG=conf),
                                   stdin=subprocess.DEVNULL, stdout=out_write)
        os.close(out_write)
        self.addCleanup(os.close, out_read)
        self.addCleanup(watcher.wait)
        self.addCleanup(watcher.kill)
        self.assertEqual(report_lines(read_packets(out_read, time.monotonic() + 2, count=2)),
                         [EMPTY])
        time.sleep(0.5)
        before = opens.count()
        self.assertGreater(before, 0)
        # Clients that connect and leave: the registry tells of each.
        for _ in range(3):
            subprocess.run(["pw-cli", "info", "0"], env=server_env(), capture_output=True,
                           check=True, timeout=30)
        time.sleep(0.5)
        self.assertEqual(opens.count(), before)
        _, record = self.pw_record()
        self.assertEqual(report_lines(read_packets(out_read, time.monotonic() + 2, count=2)),
                         [capturing(record)])
        self.assertGreater(opens.count(), before)

    @unittest.skipUnless(OLDER_KERNEL, "no older-kernel")
    def test_on_a_kernel_without_pidfds_a_watch_still_ends_with_its_parent(self):
        # No pidfd tells of the parent's exit: the watch looks once a second.
        become_subreaper()
        parent = subprocess.Popen(
            ["/bin/sh", "-c", '"$0" before-5.3 "$1" --watch >/dev/null & echo $!; exec sleep 60',
             OLDER_KERNEL, MICWHO], env=server_env(), stdout=subprocess.PIPE,
            stdin=subprocess.DEVNULL)
        self.addCleanup(parent.stdout.close)
        watcher = int(parent.stdout.readline())
        time.sleep(1)
        parent.kill()
        parent.wait()
        gone = time.monotonic()
        self.assertEqual(wait_with_timeout(watcher, 5), 0)
        self.assertLess(time.monotonic() - gone, 2)

    def test_a_pulse_server_named_is_the_one_asked_even_where_pipewire_answers(self):
        self.pw_record()
        missing = "unix:" + os.path.join(self.folder, "no-server")
        result = run_once(MICWHO, [], server_env(PULSE_SERVER=missing))
        self.assertEqual((result.status, result.stderr, result.stdout),
                         (1, [b"connect to the sound server failed: Connection refused\n"],
                          [b'{"micActive":false,"processes":[]}', b"\n"]))
    def test_micwho_in_a_sandbox_fails_where_it_cannot_tell_who_records(self):
        # PipeWire's socket bound in, as Flatpak binds it for an app that may
        # use it. The daemon and every client are outside the sandbox: nobody
        # recording is still told, a recorder outside is not, and neither is
        # a daemon's own filter, which only the kernel, out of sight there,
        # tells from a recorder.
        def inside():
            bwrap = ["--unshare-pid", "--unshare-user", "--die-with-parent", "--ro-bind", "/",
                     "/", "--dev", "/dev", "--proc", "/proc", "--tmpfs", "/tmp", "--tmpfs",
                     "/run", "--ro-bind", MICWHO, sandbox.MICWHO_INSIDE, "--bind", serving[-1],
                     "/run/user/app", "--setenv", "XDG_RUNTIME_DIR", "/run/user/app",
                     sandbox.MICWHO_INSIDE]
            result = run_once(shutil.which("bwrap"), bwrap, server_env())
            return result.status, result.stderr, result.stdout
        failed = (1, [sandbox.OUT_OF_SIGHT.encode() + b"\n"], sandbox.FALLBACK)
        with self.subTest("nobody records"):
            result = inside()
            self.assertEqual(result[:2], (0, []))
            self.assertEqual(report_lines(result[2]), [EMPTY])
        with self.subTest("a recorder outside"):
            recorder = self.pw_record()[0]
            self.assertEqual(inside(), failed)
            self.recorders.stop(recorder)
        with self.subTest("the daemon's own filter"), daemon_with_a_filter():
            self.assertEqual(inside(), failed)

    def test_with_neither_server_the_failure_is_the_usual_one(self):
        # libpulse leaves an empty pulse/ in it.
        empty = tempfile.TemporaryDirectory()
        self.addCleanup(empty.cleanup)
        result = run_once(MICWHO, [], server_env(runtime=empty.name))
        self.assertEqual((result.status, result.stderr, result.stdout),
                         (1, [b"connect to the sound server failed: Connection refused\n"],
                          [b'{"micActive":false,"processes":[]}', b"\n"]))


if __name__ == "__main__":
    skip_unless_a_server_runs()
    unittest.main(verbosity=2)
