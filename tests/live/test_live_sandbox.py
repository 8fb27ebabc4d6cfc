"""micwho itself in a sandbox or a container, the sound server outside, as a
Flatpak app or a container that embeds micwho runs it: /proc holds the
sandbox's processes alone. micwho reports what it can tell whole, and fails
where a recording's process is out of its sight, never saying that nobody
records. Runs as the desktop's ordinary user; test_container.py runs the
same table as root, in a pid namespace of the user's own system."""

import json
import os
import select
import shutil
import subprocess
import tempfile
import time
import unittest

from live_server import (EMPTY, MICWHO, RUNTIME, LiveTest, capturing, report_lines,
                         run_once, server_env, skip_unless_a_server_runs)

OUT_OF_SIGHT = ("tell who records failed: the sound server runs outside the sandbox or container"
                " that micwho runs in, where micwho cannot see which process records; run micwho"
                " outside it (from a Flatpak app: flatpak-spawn --host micwho)")
FALLBACK = [b'{"micActive":false,"processes":[]}', b"\n"]
INSIDE_PULSE = "/run/flatpak/pulse"
MICWHO_INSIDE = "/run/app/micwho"
OUR_SERVER = "unix:" + os.path.join(RUNTIME, "pulse", "native")
# Where the test's folder is seen from inside.
INSIDE_FOLDER = "/run/test"


def flatpak_like(unshare_net):
    """As Flatpak's --socket=pulseaudio: pid and user namespaces of its own,
    the server's socket bound in and named by PULSE_SERVER."""
    def wrap(command, folder):
        return (["bwrap", "--unshare-pid", "--unshare-user"] +
                (["--unshare-net"] if unshare_net else []) +
                ["--die-with-parent", "--ro-bind", "/", "/", "--dev", "/dev", "--proc", "/proc",
                 "--tmpfs", "/tmp", "--tmpfs", "/run", "--ro-bind", MICWHO, MICWHO_INSIDE,
                 "--bind", os.path.join(RUNTIME, "pulse"), INSIDE_PULSE,
                 "--bind", folder, INSIDE_FOLDER,
                 "--setenv", "PULSE_SERVER", "unix:%s/native" % INSIDE_PULSE,
                 "--unsetenv", "XDG_RUNTIME_DIR", "--"] + command)
    return wrap


# What a container runtime does before it runs its command: a /run of its
# own, holding the program and the test's folder, then the command ("$@"),
# whose parent, the namespace's first process, ends the namespace with it.
MOUNT_IN = ('mount -t tmpfs tmpfs /run && mkdir /run/app %s && touch /run/app/micwho'
            ' && mount --bind "$1" /run/app/micwho && mount --bind "$2" %s && shift 2'
            ' && "$@"' % (INSIDE_FOLDER, INSIDE_FOLDER))


def container(unshare, command, folder):
    """unshare's namespaces (a pid namespace and a mount namespace with its
    own /proc at least), the file system otherwise shared."""
    return (["unshare"] + unshare + ["--pid", "--fork", "--kill-child", "--mount-proc",
                                     "sh", "-c", MOUNT_IN, "sh", MICWHO, folder] + command)


SANDBOXES = {
    "bwrap: pid and user namespaces, the network shared": flatpak_like(False),
    "bwrap: pid, user and network namespaces": flatpak_like(True),
    # As a rootless container runtime makes one.
    "unshare: user and pid namespaces": lambda command, folder: container(
        ["--user", "--map-root-user"], command, folder),
}

# Inside: record from the microphone in the background, wait until the
# server links the stream, then run micwho (argument 1) and stop the
# recorder. The recorder's pid as micwho sees it goes to the test's folder.
RECORD_THEN = (
    'parecord -d testmic /dev/null 2>/dev/null & echo $! > %s/pid;'
    ' until [ "$(pactl list short source-outputs 2>/dev/null | awk \'$2 != 4294967295\' |'
    ' wc -l)" -gt "$1" ];'
    ' do sleep 0.05; done; shift; "$@"; status=$?; kill $!; exit $status' % INSIDE_FOLDER)


def line_within(stream, seconds):
    """The next line of a pipe, where it comes within the time given."""
    if not select.select([stream], [], [], seconds)[0]:
        raise AssertionError("no line within %s s" % seconds)
    return stream.readline()


class MicwhoInASandbox(LiveTest):
    # Each sandbox, as its user makes it (test_container.py gives its own).
    sandboxes = SANDBOXES

    def setUp(self):
        super().setUp()
        if not shutil.which("bwrap"):
            self.skipTest("no bubblewrap")
        self.folder = tempfile.mkdtemp()
        os.chmod(self.folder, 0o777)
        self.addCleanup(shutil.rmtree, self.folder)

    def inside(self, wrap, command, timeout=10):
        [binary, *arguments] = wrap(command, self.folder)
        return run_once(shutil.which(binary), arguments, server_env(PULSE_SERVER=OUR_SERVER),
                        timeout=timeout)

    def micwho_with_recorder_inside(self, wrap):
        streams = self.recorders.linked_stream_count()
        result = self.inside(wrap, ["sh", "-c", RECORD_THEN, "sh", str(streams),
                                    MICWHO_INSIDE])
        with open(os.path.join(self.folder, "pid")) as pid:
            return result, int(pid.read())

    def assertFails(self, result):
        self.assertEqual((result.status, result.stderr, result.stdout),
                         (1, [OUT_OF_SIGHT.encode() + b"\n"], FALLBACK))

    def test_one_shot_tells_only_what_it_sees_whole(self):
        for sandbox, wrap in self.sandboxes.items():
            with self.subTest(sandbox=sandbox, recorder="none"):
                result = self.inside(wrap, [MICWHO_INSIDE])
                self.assertEqual((result.status, result.stderr), (0, []))
                self.assertEqual(report_lines(result.stdout), [EMPTY])
            with self.subTest(sandbox=sandbox, recorder="inside"):
                result, pid = self.micwho_with_recorder_inside(wrap)
                self.assertEqual((result.status, result.stderr), (0, []))
                self.assertEqual(report_lines(result.stdout), [capturing(
                    {"appName": "parecord", "executable": "/usr/bin/pacat", "pid": pid})])
            outside = self.recorders.parecord("-d", "testmic")
            with self.subTest(sandbox=sandbox, recorder="outside"):
                self.assertFails(self.inside(wrap, [MICWHO_INSIDE]))
            with self.subTest(sandbox=sandbox, recorder="inside and outside"):
                # The one inside alone would hide the other.
                self.assertFails(self.micwho_with_recorder_inside(wrap)[0])
            self.recorders.stop(outside)

    def test_a_watch_counts_each_scan_it_cannot_tell_as_failed(self):
        wrap = next(iter(self.sandboxes.values()))
        self.recorders.parecord("-d", "testmic")
        started = time.monotonic()
        result = self.inside(wrap, [MICWHO_INSIDE, "--watch"], timeout=20)
        self.assertEqual(result.status, 1)
        self.assertEqual(result.stdout, [])
        self.assertEqual(result.stderr, [
            ("sound server scan failed (%d/5): %s\n" % (n, OUT_OF_SIGHT)).encode()
            for n in range(1, 6)] + [OUT_OF_SIGHT.encode() + b"\n"])
        # A second's pause after each failure, as for any failed scan.
        self.assertGreater(time.monotonic() - started, 3.5)

    def test_a_watch_fails_while_a_recorder_outside_records_and_goes_on(self):
        wrap = next(iter(self.sandboxes.values()))
        [binary, *arguments] = wrap([MICWHO_INSIDE, "--watch"], self.folder)
        watch = subprocess.Popen([binary] + arguments, env=server_env(PULSE_SERVER=OUR_SERVER),
                                 stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE)
        self.addCleanup(watch.stderr.close)
        self.addCleanup(watch.stdout.close)
        self.addCleanup(watch.wait)
        self.addCleanup(watch.kill)
        self.assertEqual(json.loads(line_within(watch.stdout, 5)), EMPTY)
        outside = self.recorders.parecord("-d", "testmic")
        self.assertEqual(line_within(watch.stderr, 5).decode(),
                         "sound server scan failed (1/5): %s\n" % OUT_OF_SIGHT)
        self.recorders.stop(outside)
        # A scan that tells again ends the count: the watch goes on, and its
        # report, unchanged, brings no line.
        time.sleep(2.5)
        self.assertIsNone(watch.poll())
        watch.kill()
        watch.wait()
        self.assertEqual(watch.stdout.read(), b"")
        self.assertNotIn(b"(5/5)", watch.stderr.read())


if __name__ == "__main__":
    skip_unless_a_server_runs()
    unittest.main(verbosity=2)
