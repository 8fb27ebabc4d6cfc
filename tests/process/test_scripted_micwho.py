"""micwho's entry point and watch loop seen from outside the process, over a
scripted audio system (tests/README.md describes the scenario files)."""

import fcntl
import os
import select
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

from micwho_process import (SLOWDOWN, become_subreaper, packet_pipe, read_packets,
                            report_lines, run_once, scenario_file,
                            wait_with_timeout)
from scenarios import (EMPTY, FAILING_STATUSES, NOTHING, PARENT_WATCH,
                       capturing, failing_default_device)

SCRIPTED = os.environ["MICWHO_SCRIPTED"]
# A report larger than a page, the least a pipe may hold.
LARGE = capturing(*range(1000, 1100))


def small_pipe():
    """A pipe that holds one page, so that a large report fills it."""
    out_read, out_write = os.pipe2(os.O_CLOEXEC)
    fcntl.fcntl(out_write, fcntl.F_SETPIPE_SZ, 4096)
    return out_read, out_write


def closed_pipe():
    out_read, out_write = os.pipe()
    os.close(out_read)
    return os.fdopen(out_write, "wb")


def environment(*scans):
    env = dict(os.environ)
    env["MICWHO_SCENARIO"] = scenario_file(list(scans))
    return env


class OneShot(unittest.TestCase):
    def test_report_is_one_write_then_a_newline_write(self):
        result = run_once(SCRIPTED, [], environment(capturing(501, 77)))
        self.assertEqual(result.status, 0)
        self.assertEqual(result.stderr, [])
        [report] = report_lines(result.stdout)
        self.assertEqual(report["micActive"], True)
        self.assertEqual([p["pid"] for p in report["processes"]], [501, 77])
        self.assertIn(b'"executable":"\\/usr\\/bin\\/rec501"', result.stdout[0])

    def test_failed_scan_writes_diagnostic_then_fallback_line(self):
        for status in FAILING_STATUSES:
            with self.subTest(status=status):
                env = environment(failing_default_device(status))
                result = run_once(SCRIPTED, [], env)
                self.assertEqual(result.status, 1)
                self.assertEqual(result.stderr, [
                    b"read default input device failed with OSStatus %d\n" % status])
                self.assertEqual(result.stdout, [EMPTY, b"\n"])
                both = run_once(SCRIPTED, [], env, shared=True)
                self.assertEqual(both.stdout, result.stderr + [EMPTY, b"\n"])

    def test_only_an_exact_watch_argument_selects_watch_mode(self):
        env = environment(NOTHING)
        for arguments in (["--Watch"], ["--watch=1"], ["x--watch"], ["--watch "]):
            with self.subTest(arguments=arguments):
                result = run_once(SCRIPTED, arguments, env, timeout=5)
                self.assertEqual((result.status, result.stdout, result.stderr),
                                 (0, [EMPTY, b"\n"], []))

    def test_watch_in_any_position_even_the_program_name(self):
        env = environment(NOTHING)
        for argv0, arguments in (("--watch", []), ("micwho", ["a", "--watch", "b"])):
            with self.subTest(argv0=argv0, arguments=arguments):
                out_read, out_write = packet_pipe()
                child = subprocess.Popen([argv0] + arguments, executable=SCRIPTED, env=env,
                                         stdout=out_write, stdin=subprocess.DEVNULL)
                os.close(out_write)
                first = read_packets(out_read, time.monotonic() + 3, count=2)
                # A one-shot run would have ended long before this.
                time.sleep(1.2)
                still_running = child.poll() is None
                child.kill()
                child.wait()
                os.close(out_read)
                self.assertEqual(first, [EMPTY, b"\n"])
                self.assertTrue(still_running)


class Output(unittest.TestCase):
    def test_a_full_non_blocking_pipe_delays_the_report_but_loses_nothing(self):
        out_read, out_write = small_pipe()
        # The parent made its end non-blocking; the flag is micwho's too.
        os.set_blocking(out_write, False)
        child = subprocess.Popen([SCRIPTED], env=environment(LARGE), stdout=out_write,
                                 stdin=subprocess.DEVNULL, stderr=subprocess.PIPE)
        os.close(out_write)
        time.sleep(0.5)
        with os.fdopen(out_read, "rb") as reader:
            received = reader.read()
        self.assertEqual(child.wait(timeout=5), 0)
        self.assertEqual(child.stderr.read(), b"")
        self.assertTrue(received.endswith(b"}\n"), received[-40:])
        self.assertEqual(len(report_lines([received[:-1], b"\n"])[0]["processes"]), 100)

    def test_a_report_that_cannot_be_written_fails_the_run(self):
        cases = {
            "a full disk": (lambda: open("/dev/full", "wb"), "No space left on device"),
            "a reader that has gone": (closed_pipe, "Broken pipe"),
        }
        for what, (open_output, reason) in cases.items():
            with self.subTest(output=what):
                output = open_output()
                child = subprocess.Popen(
                    [SCRIPTED], env=environment(NOTHING), stdout=output,
                    stdin=subprocess.DEVNULL, stderr=subprocess.PIPE,
                    preexec_fn=lambda: signal.signal(signal.SIGPIPE, signal.SIG_IGN))
                output.close()
                stderr = child.communicate(timeout=5)[1]
                self.assertEqual(child.returncode, 1)
                self.assertEqual(stderr, b"Unexpected error: write to standard output: %s\n"
                                 % reason.encode())
        # Standard output closed: nothing to write to at all.
        child = subprocess.Popen([SCRIPTED], env=environment(NOTHING), stdin=subprocess.DEVNULL,
                                 stderr=subprocess.PIPE, close_fds=True,
                                 preexec_fn=lambda: os.close(1))
        self.assertEqual(child.communicate(timeout=5)[1],
                         b"Unexpected error: write to standard output: Bad file descriptor\n")
        self.assertEqual(child.returncode, 1)


class Watch(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        become_subreaper()

    def test_ends_soon_after_its_parent_with_status_zero(self):
        env = environment(*PARENT_WATCH)
        out_read, out_write = packet_pipe()
        parent = subprocess.Popen(
            ["/bin/sh", "-c", '"$0" --watch >&%d & echo $!; sleep 3.5' % out_write,
             SCRIPTED],
            env=env, stdout=subprocess.PIPE, stdin=subprocess.DEVNULL,
            pass_fds=(out_write,))
        os.close(out_write)
        pid = int(parent.stdout.readline())
        parent.wait()
        parent_gone = time.monotonic()
        status = wait_with_timeout(pid, 5)
        ended = time.monotonic()
        packets = read_packets(out_read, time.monotonic() + 1)
        os.close(out_read)
        self.assertEqual(status, 0)
        # The parent's exit wakes the pause at once.
        self.assertLess(ended - parent_gone, 0.5 * SLOWDOWN)
        lines = report_lines(packets)
        self.assertEqual([line["micActive"] for line in lines], [True, False, True])

    def test_gone_reader_ends_the_watch_at_once(self):
        env = environment(capturing(42))
        out_read, out_write = packet_pipe()
        child = subprocess.Popen(
            [SCRIPTED, "--watch"], env=env, stdout=out_write, stdin=subprocess.DEVNULL,
            stderr=subprocess.PIPE,
            preexec_fn=lambda: signal.signal(signal.SIGPIPE, signal.SIG_IGN))
        os.close(out_write)
        first = read_packets(out_read, time.monotonic() + 3, count=2)
        os.close(out_read)
        started = time.monotonic()
        status = child.wait(timeout=5)
        stderr = child.communicate()[1]
        self.assertEqual(first[:2], [b'{"micActive":true,"processes":[{"appName":"rec42",'
                                     b'"executable":"\\/usr\\/bin\\/rec42","pid":42}]}', b"\n"])
        self.assertEqual(status, 0)
        # No further line is needed to notice: the pause itself ends.
        self.assertLess(time.monotonic() - started, 0.5 * SLOWDOWN)
        self.assertEqual(stderr, b"")

    def test_a_reader_gone_before_micwho_writes_ends_the_watch_with_status_zero(self):
        # With SIGPIPE ignored, the reader's going shows as a write's EPIPE
        # (a line to write) or as the pipe's error during the pause (a
        # failed scan): either ends the watch as the reader's going, at once.
        cases = {
            "a line to write": (capturing(42), 0),
            "a failed scan": (failing_default_device(-50), 1),
        }
        def run_into_a_closed_pipe(arguments, scan):
            output = closed_pipe()
            child = subprocess.Popen(
                [SCRIPTED] + arguments, env=environment(scan), stdout=output,
                stdin=subprocess.DEVNULL, stderr=subprocess.PIPE,
                preexec_fn=lambda: signal.signal(signal.SIGPIPE, signal.SIG_IGN))
            output.close()
            started = time.monotonic()
            stderr = child.communicate(timeout=5)[1].decode()
            return child.returncode, stderr, time.monotonic() - started

        for what, (scan, failure_lines) in cases.items():
            with self.subTest(what):
                # A one-shot run beside it tells what starting and ending
                # cost on this machine now (a simulated Mac under the
                # sanitizers takes most of a second when the machine is
                # busy); the watch may take no more than half a second over
                # that, well short of its one-second pause.
                _, _, one_shot = run_into_a_closed_pipe([], scan)
                status, stderr, watch = run_into_a_closed_pipe(["--watch"], scan)
                self.assertEqual(status, 0, stderr)
                self.assertLess(watch, one_shot + 0.5, stderr)
                self.assertEqual(len(stderr.splitlines()), failure_lines, stderr)
                self.assertTrue(all(line.startswith("CoreAudio scan failed (1/5)")
                                    for line in stderr.splitlines()), stderr)

    def watch_a_full_pipe_until_the_parent_goes(self, scripted, env, user=()):
        """micwho --watch under a parent, writing into a pipe nobody reads;
        the parent then goes. What micwho wrote before the pipe was full."""
        out_read, out_write = small_pipe()
        parent = subprocess.Popen(
            list(user) + ["/bin/sh", "-c", '"$0" --watch >&%d & echo $!; exec sleep 60' %
                          out_write, scripted],
            env=env, stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, pass_fds=(out_write,))
        os.close(out_write)
        self.addCleanup(os.close, out_read)
        pid = int(parent.stdout.readline())
        parent.stdout.close()
        # micwho takes its parent's id before its first line; only then may
        # the parent go (a busy machine can hold a simulated Mac under the
        # sanitizers in its start for longer than any fixed pause).
        readable, _, _ = select.select([out_read], [], [], 10 * SLOWDOWN)
        self.assertTrue(readable, "no line from micwho")
        # Nobody reads: micwho waits for room, holding its connection.
        time.sleep(0.5)
        os.kill(pid, 0)  # still there
        parent.kill()
        parent.wait()
        gone = time.monotonic()
        self.assertEqual(wait_with_timeout(pid, 5), 0)
        self.assertLess(time.monotonic() - gone, 0.5 * SLOWDOWN)
        return os.read(out_read, 65536)

    def test_a_full_pipe_is_waited_on_until_the_parent_goes(self):
        self.watch_a_full_pipe_until_the_parent_goes(SCRIPTED, environment(LARGE))

    @unittest.skipUnless(os.getuid() == 0, "needs root, to give micwho a pipe of another user")
    def test_a_full_pipe_it_cannot_open_anew_is_waited_on_until_the_parent_goes(self):
        # A pipe of root's, which micwho, as nobody, may not open through
        # /proc/self/fd: it writes the descriptor it was given.
        folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, folder)
        os.chmod(folder, 0o755)
        env = environment(LARGE)
        os.chmod(env["MICWHO_SCENARIO"], 0o644)
        written = self.watch_a_full_pipe_until_the_parent_goes(
            shutil.copy(SCRIPTED, folder), env,
            user=("/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"))
        self.assertTrue(written.startswith(b'{"micActive":true'))

    def test_failed_scans_are_a_second_apart(self):
        env = environment(failing_default_device(-50))
        err_read, err_write = packet_pipe()
        child = subprocess.Popen([SCRIPTED, "--watch"], env=env, stdout=subprocess.DEVNULL,
                                 stderr=err_write, stdin=subprocess.DEVNULL)
        os.close(err_write)
        deadline = time.monotonic() + 10
        arrivals = []
        while read_packets(err_read, deadline, count=1):
            arrivals.append(time.monotonic())
        os.close(err_read)
        self.assertEqual(child.wait(timeout=1), 1)
        # Five failure lines, the fifth followed at once by the final diagnostic.
        self.assertEqual(len(arrivals), 6)
        gaps = [later - earlier for earlier, later in zip(arrivals[:4], arrivals[1:5])]
        self.assertTrue(all(gap >= 0.9 for gap in gaps), gaps)
        self.assertLess(arrivals[4] - arrivals[0], 6, gaps)


if __name__ == "__main__":
    unittest.main()
