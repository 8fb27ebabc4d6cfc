"""micwho.exe and the Windows backend's calls under Wine, in the prefix and
with the PulseAudio that wine-session started (tests/README.md).

Two machines are played. With sound, Wine lists PulseAudio's capture
endpoint, records through WASAPI, and answers E_NOTIMPL for the session
enumerator, so micwho's scan fails there as it would on a Windows that
refused the call. Without a sound device (no server, and an ALSA with no
card), Wine lists no capture endpoint, the session walk succeeds, and the
privacy store alone decides: a watch then runs as on Windows. Every Wine run
is bounded."""

import fcntl
import os
import shutil
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "process"))
from micwho_process import packet_pipe, read_packets, report_lines, run_once  # noqa: E402

FOLDER = os.environ["MICWHO_WINE_FOLDER"]
MICWHO = os.environ["MICWHO_EXE"]
CHECKS = os.environ["MICWHO_WINDOWS_CHECKS"]
RECORDER = os.environ["MICWHO_WASAPI_RECORDER"]
EMPTY = b'{"micActive":false,"processes":[]}'
FAILED_ENUMERATOR = "IAudioSessionManager2::GetSessionEnumerator failed with HRESULT 0x80004001"
# What a one-shot run may take under Wine, its prefix's wineserver running.
RUN_SECONDS = 30


def windows_path(path):
    """The path Wine gives a Unix file: on drive Z:, with backslashes."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def wine_environment(sound):
    env = {key: value for key, value in os.environ.items()
           if key not in ("DISPLAY", "WAYLAND_DISPLAY", "PULSE_SERVER")}
    env.update(WINEPREFIX=os.path.join(FOLDER, "prefix"), WINEDEBUG="-all",
               WINEDLLOVERRIDES="mscoree,mshtml=")
    if sound:
        env["PULSE_SERVER"] = "unix:" + os.path.join(FOLDER, "runtime", "pulse", "native")
    else:
        empty = os.path.join(FOLDER, "no-card.conf")
        with open(empty, "w", encoding="ascii") as conf:
            conf.write("# no card\n")
        env.update(PULSE_SERVER="unix:" + os.path.join(FOLDER, "no-server"),
                   ALSA_CONFIG_PATH=empty)
    return env


def without_alsa(packets):
    """Standard error's lines without those that ALSA's library prints, in
    pieces, where it finds no card (they are Wine's audio driver's, not
    micwho's)."""
    return [line for line in b"".join(packets).splitlines(keepends=True)
            if not line.startswith(b"ALSA lib ")]


def wine(arguments, sound, **kwargs):
    return subprocess.run(["wine"] + arguments, env=wine_environment(sound),
                          timeout=RUN_SECONDS, **kwargs)


def check(arguments, sound=False):
    """A windows-checks run that must succeed; its standard output."""
    done = wine([CHECKS] + arguments, sound, capture_output=True)
    if done.returncode != 0:
        raise AssertionError("windows-checks %s: %s" % (" ".join(arguments), done.stderr))
    return done.stdout.decode()


class OneShot(unittest.TestCase):
    def test_report_is_two_whole_writes_with_a_single_line_feed(self):
        result = run_once("wine", [MICWHO], wine_environment(sound=False), timeout=RUN_SECONDS)
        self.assertEqual(result.status, 0, result.stderr)
        self.assertEqual(result.stdout, [EMPTY, b"\n"])
        self.assertEqual(without_alsa(result.stderr), [])

    def test_session_enumerator_not_implemented(self):
        result = run_once("wine", [MICWHO], wine_environment(sound=True), timeout=RUN_SECONDS)
        self.assertEqual(result.status, 1)
        self.assertEqual(result.stderr, [FAILED_ENUMERATOR.encode() + b"\n"])
        self.assertEqual(result.stdout, [EMPTY, b"\n"])

    def test_watch_gives_up_after_five_failures(self):
        started = time.monotonic()
        result = run_once("wine", [MICWHO, "--watch"], wine_environment(sound=True),
                          timeout=RUN_SECONDS)
        took = time.monotonic() - started
        account = 'hresult(0x80004001, "IAudioSessionManager2::GetSessionEnumerator")'
        self.assertEqual(result.status, 1)
        self.assertEqual(result.stdout, [])
        self.assertEqual(result.stderr,
                         [("WASAPI scan failed (%d/5): %s\n" % (n, account)).encode()
                          for n in range(1, 6)] + [FAILED_ENUMERATOR.encode() + b"\n"])
        # A second's pause between failures.
        self.assertGreater(took, 3.9)


class Recorder(unittest.TestCase):
    def test_process_facts_of_a_wasapi_recorder(self):
        recorder = subprocess.Popen(["wine", RECORDER], env=wine_environment(sound=True),
                                    stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.addCleanup(recorder.wait, RUN_SECONDS)
        self.addCleanup(recorder.stdin.close)
        told = recorder.stdout.readline().decode().rstrip("\n")
        self.assertTrue(told, "the recorder captured nothing")
        pid, path = told.split("\t")
        self.assertEqual(path, windows_path(RECORDER))
        # The sound server, asked on its own, sees Wine record from it.
        outputs = subprocess.run(["pactl", "list", "short", "source-outputs"],
                                 env=wine_environment(sound=True), capture_output=True,
                                 timeout=10, check=True).stdout
        self.assertEqual(len(outputs.splitlines()), 1, outputs)
        record, by_pid = check(["facts", pid], sound=True).splitlines()
        # The name from the version resource (wasapi_recorder.rc), no package.
        self.assertEqual(record, "%s\tMicwho Test Recorder\t-" % path)
        self.assertEqual(by_pid, path)


class Text(unittest.TestCase):
    def test_comparisons_and_paths(self):
        self.assertEqual(check(["text"]).splitlines(), ["text: as expected"])


class Sessions(unittest.TestCase):
    def test_walks_and_listeners_over_an_engine_of_the_checks_own(self):
        self.assertEqual(check(["sessions"]).splitlines(), ["sessions: as expected"])


class Store(unittest.TestCase):
    def test_entries_read_and_changes_told(self):
        told = check(["store"])
        for line in told.splitlines():
            milliseconds = int(line.rsplit(" ", 2)[-2])
            self.assertLess(milliseconds, 3000, told)


class WatchOnTheStore(unittest.TestCase):
    """With no capture endpoint, the store alone names processes. The
    watch's parent is a copy of windows-checks under a name of its own, which
    stays the given time; its image is the executable that the test marks in
    use, and no other process has it (windows-checks marks it)."""

    PARENT_SECONDS = 12
    PARENT = os.path.join(FOLDER, "watch-parent.exe")

    def setUp(self):
        shutil.copyfile(CHECKS, self.PARENT)
        check(["set-entry", "-", "0", "0"])
        self.addCleanup(check, ["set-entry", "-", "0", "0"])

    def mark(self, start, stop):
        check(["set-entry", windows_path(self.PARENT), str(start), str(stop)])

    def start_watch(self, stdout, start="start-and-leave"):
        """micwho --watch, started by windows-checks with `stdout`; the
        parent's process, and standard error's read end (a packet pipe)."""
        err_read, err_write = packet_pipe()
        parent = subprocess.Popen(
            ["wine", self.PARENT, start, str(self.PARENT_SECONDS * 1000),
             '"%s" --watch' % windows_path(MICWHO)],
            env=wine_environment(sound=False), stdin=subprocess.DEVNULL, stdout=stdout,
            stderr=err_write)
        os.close(err_write)
        self.addCleanup(os.close, err_read)
        self.addCleanup(parent.wait, RUN_SECONDS)
        return parent, err_read

    def test_store_changes_are_lines_and_the_parent_ends_the_watch(self):
        out_read, out_write = packet_pipe()
        parent, err_read = self.start_watch(out_write)
        os.close(out_write)
        self.addCleanup(os.close, out_read)

        first = read_packets(out_read, time.monotonic() + RUN_SECONDS, count=2)
        self.assertEqual(first, [EMPTY, b"\n"])

        self.mark(133500000000000000, 0)
        marked = time.monotonic()
        lines = report_lines(read_packets(out_read, time.monotonic() + 10, count=2))
        self.assertLess(time.monotonic() - marked, 5)
        [process] = lines[0]["processes"]
        self.assertEqual((process["appName"], process["executable"]),
                         ("watch-parent.exe", windows_path(self.PARENT)))
        self.assertNotIn("bundleId", process)

        # An idle watch: no line while nothing changes.
        self.assertEqual(read_packets(out_read, time.monotonic() + 1), [])
        self.mark(133500000000000000, 133500000100000000)
        self.assertEqual(read_packets(out_read, time.monotonic() + 10, count=2), [EMPTY, b"\n"])

        parent.wait(timeout=RUN_SECONDS)
        left = time.monotonic()
        # End of file once micwho, the last writer, has ended.
        self.assertEqual(read_packets(out_read, time.monotonic() + 10), [])
        self.assertLess(time.monotonic() - left, 2)
        self.assertEqual(without_alsa(read_packets(err_read, time.monotonic() + 1)), [])

    def test_a_parent_that_lets_micwho_only_wait_for_it_ends_the_watch(self):
        # Opening it to ask of it is refused (ERROR_ACCESS_DENIED), as a
        # parent of another account refuses: a handle to wait on suffices.
        out_read, out_write = packet_pipe()
        parent, err_read = self.start_watch(out_write, "start-guarded-and-leave")
        os.close(out_write)
        self.addCleanup(os.close, out_read)
        self.assertEqual(read_packets(out_read, time.monotonic() + RUN_SECONDS, count=2),
                         [EMPTY, b"\n"])
        parent.wait(timeout=RUN_SECONDS)
        left = time.monotonic()
        self.assertEqual(read_packets(out_read, time.monotonic() + 10), [])
        self.assertLess(time.monotonic() - left, 2)
        self.assertEqual(without_alsa(read_packets(err_read, time.monotonic() + 1)), [])

    def test_a_write_waiting_for_room_ends_with_the_parent(self):
        # A pipe of one page, which the test fills once the first line has
        # come: the next line waits for room.
        out_read, out_write = os.pipe()
        fcntl.fcntl(out_write, fcntl.F_SETPIPE_SZ, 4096)
        parent, err_read = self.start_watch(out_write)
        self.addCleanup(os.close, out_read)
        first = b""
        while not first.endswith(b"\n"):
            first += os.read(out_read, 4096)
        self.assertEqual(first, EMPTY + b"\n")
        os.set_blocking(out_write, False)
        try:
            while True:
                os.write(out_write, b"x")
        except BlockingIOError:
            pass
        os.close(out_write)

        self.mark(133500000000000000, 0)
        parent.wait(timeout=RUN_SECONDS)
        left = time.monotonic()
        # micwho holds standard error until it ends. Wine takes about two
        # seconds to end a process whose thread waits in a pipe's write
        # (2.06 to 2.10 s here); micwho returns at once.
        self.assertEqual(without_alsa(read_packets(err_read, time.monotonic() + 10)), [])
        self.assertLess(time.monotonic() - left, 3)
        # Nothing of the line it could not write whole.
        os.set_blocking(out_read, False)
        self.assertEqual(set(os.read(out_read, 65536)), {ord("x")})


if __name__ == "__main__":
    unittest.main()
