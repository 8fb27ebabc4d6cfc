"""micwho's entry point and watch loop seen from outside the process, over a
scripted audio system (tests/README.md describes the scenario files)."""

import json
import os
import signal
import subprocess
import time
import unittest

from micwho_process import (become_subreaper, packet_pipe, read_packets,
                            report_lines, run_once, scenario_file,
                            wait_with_timeout)
from scenarios import (EMPTY, FAILING_STATUSES, NOTHING, PARENT_WATCH,
                       READER_WATCH, capturing, failing_default_device)

SCRIPTED = os.environ["MICWHO_SCRIPTED"]


def environment(*scans):
    env = dict(os.environ)
    env["MICWHO_SCENARIO"] = scenario_file(list(scans))
    return env


class OneShot(unittest.TestCase):
    def test_report_is_one_write_then_a_newline_write(self):
        result = run_once(SCRIPTED, [], environment(capturing(501, 77)))
        self.assertEqual(result.status, 0)
        self.assertEqual(result.stderr, [])
        self.assertEqual(len(result.stdout), 2)
        self.assertEqual(result.stdout[1], b"\n")
        report = json.loads(result.stdout[0])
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
                first = read_packets(out_read, time.monotonic() + 0.8, count=2)
                # A one-shot run would have ended long before this.
                time.sleep(1.2)
                still_running = child.poll() is None
                child.kill()
                child.wait()
                os.close(out_read)
                self.assertEqual(first, [EMPTY, b"\n"])
                self.assertTrue(still_running)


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
        self.assertLess(ended - parent_gone, 2.5)
        lines = report_lines(packets)
        self.assertEqual([line["micActive"] for line in lines], [True, False, True])

    def test_gone_reader_ends_the_watch_at_the_next_report_line(self):
        env = environment(*READER_WATCH)
        out_read, out_write = packet_pipe()
        child = subprocess.Popen(
            [SCRIPTED, "--watch"], env=env, stdout=out_write, stdin=subprocess.DEVNULL,
            stderr=subprocess.PIPE,
            preexec_fn=lambda: signal.signal(signal.SIGPIPE, signal.SIG_IGN))
        os.close(out_write)
        first = read_packets(out_read, time.monotonic() + 0.8, count=2)
        os.close(out_read)
        started = time.monotonic()
        status = child.wait(timeout=5)
        stderr = child.communicate()[1]
        self.assertEqual(first[:2], [b'{"micActive":true,"processes":[{"appName":"rec42",'
                                     b'"executable":"\\/usr\\/bin\\/rec42","pid":42}]}', b"\n"])
        self.assertEqual(status, 0)
        self.assertLess(time.monotonic() - started, 2.5)
        self.assertEqual(stderr, b"")


if __name__ == "__main__":
    unittest.main()
