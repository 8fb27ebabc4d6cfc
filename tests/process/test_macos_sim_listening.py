"""micwho-macos-sim watching a simulated HAL that changes on its own clock
and tells its listeners from its own thread (tests/README.md): each change
is heard at once, a burst of notifications gets one scan, an idle watch
scans no more, a refused listener leaves the one-second pause, and a full
pipe read late gets every line whole. The simulated HAL's log says when it
changed and when micwho scanned."""

import fcntl
import os
import subprocess
import tempfile
import time
import unittest

from micwho_process import (packet_pipe, read_packets, report_lines, run_once,
                            scenario_file)
from scenarios import EMPTY, capturing, changed

SIM = os.environ["MICWHO_MACOS_SIM"]
# Generous for a loaded machine; bench/macos_sim_watch measures the real figures.
AT_ONCE = 0.25


def later(scan, after, spread=None):
    """The scan, coming `after` seconds after the one before was first read."""
    scan = dict(scan, after=after)
    if spread is not None:
        scan["spread"] = spread
    return scan


def stopped(*pids):
    """capturing(pids) with every process object's input stopped."""
    return changed(*[(10 + i, "piri", 0) for i in range(len(pids))], pids=pids)


class Watch:
    """micwho-macos-sim --watch over scans, its standard output in packets."""

    def __init__(self, test, scans):
        log = tempfile.NamedTemporaryFile(suffix=".log", delete=False)
        log.close()
        test.addCleanup(os.remove, log.name)
        self.log_path = log.name
        env = dict(os.environ, MICWHO_SCENARIO=scenario_file(scans), MICWHO_SIM_LOG=log.name)
        self.out, out_write = packet_pipe()
        self.child = subprocess.Popen([SIM, "--watch"], env=env, stdout=out_write,
                                      stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
        os.close(out_write)
        test.addCleanup(self.end)

    def packets(self, seconds, count=None):
        """(arrival, packet) pairs, for `seconds` or until count have come."""
        deadline = time.monotonic() + seconds
        arrivals = []
        while count is None or len(arrivals) < count:
            packet = read_packets(self.out, deadline, count=1)
            if not packet:
                break
            arrivals.append((time.monotonic(), packet[0]))
        return arrivals

    def log(self):
        """[(what, seconds, scan index)] as the simulated HAL logged them."""
        with open(self.log_path) as log:
            return [(what, float(at), int(index))
                    for what, at, index in (line.split() for line in log)]

    def end(self):
        if self.child.stderr.closed:
            return
        if self.child.poll() is None:
            self.child.kill()
        self.child.wait()
        self.stderr = self.child.stderr.read()
        self.child.stderr.close()
        os.close(self.out)


def line_of(scan):
    """The report line a one-shot run gives for the scan: the oracle for a
    watch's line."""
    result = run_once(SIM, [], dict(os.environ, MICWHO_SCENARIO=scenario_file([scan])))
    assert result.status == 0 and result.stdout[-1] == b"\n", result.stdout
    # A report larger than a page comes in several packets.
    return b"".join(result.stdout[:-1])


class Listening(unittest.TestCase):
    def test_a_change_is_heard_at_once(self):
        watch = Watch(self, [capturing(42), later(stopped(42), 0.3)])
        arrivals = watch.packets(2, count=4)
        watch.end()
        self.assertEqual([packet for _, packet in arrivals],
                         [line_of(capturing(42)), b"\n", EMPTY, b"\n"])
        report_lines([packet for _, packet in arrivals])
        [(_, changed_at, _)] = [entry for entry in watch.log() if entry[0] == "change"]
        self.assertLess(arrivals[2][0] - changed_at, AT_ONCE)
        self.assertEqual(watch.stderr, b"")

    def test_a_burst_of_notifications_gets_its_first_answered_at_once_and_one_more_scan(self):
        # Both process objects stop: two listeners told, 2 ms apart. The
        # first is answered at once; the rest of the burst by one more scan.
        watch = Watch(self, [capturing(42, 43), later(stopped(42, 43), 0.3, spread=0.002)])
        arrivals = watch.packets(2, count=4)
        time.sleep(0.2)
        watch.end()
        self.assertEqual([packet for _, packet in arrivals][2:], [EMPTY, b"\n"])
        log = watch.log()
        change = [i for i, entry in enumerate(log) if entry[0] == "change"][0]
        after = [what for what, _, _ in log[change + 1:]]
        self.assertIn(after, (["scan"], ["scan", "scan"]), log)
        self.assertLess(log[change + 1][1] - log[change][1], 0.02, log)

    def test_an_idle_watch_makes_no_scans(self):
        # The second scan differs in what the HAL does not tell of (a path):
        # a watch that looked again on its own, a second after its last
        # scan, would report it. It comes half a second after the first
        # scan, well after the scan that follows adding the listeners, even
        # on a busy machine.
        moved = capturing(42)
        moved["paths"] = {"42": "/opt/rec42"}
        watch = Watch(self, [capturing(42), later(moved, 0.5)])
        arrivals = watch.packets(1.5)
        watch.end()
        self.assertEqual([packet for _, packet in arrivals], [line_of(capturing(42)), b"\n"])
        # The first scan, and one more once the listeners were added.
        self.assertEqual([what for what, _, _ in watch.log()], ["scan", "scan", "change"])

    def test_a_refused_listener_leaves_a_pause_of_a_second(self):
        refused = {"values": [1], "listenerStatus": -50}
        first = changed((10, "piri", refused), pids=(42,))
        second = changed((10, "piri", dict(refused, values=[0])), pids=(42,))
        watch = Watch(self, [first, later(second, 0.2)])
        arrivals = watch.packets(3, count=4)
        watch.end()
        self.assertEqual([packet for _, packet in arrivals][2:], [EMPTY, b"\n"])
        [(_, changed_at, _)] = [entry for entry in watch.log() if entry[0] == "change"]
        self.assertTrue(0.5 < arrivals[2][0] - changed_at < 1.5, arrivals[2][0] - changed_at)
        self.assertEqual(watch.stderr, b"")


class FullPipe(unittest.TestCase):
    def test_a_pipe_read_late_gets_every_line_whole(self):
        # Reports larger than the pipe, and small ones between them.
        scans = [capturing(*range(1000, 1100)), stopped(1), capturing(*range(2000, 2090)),
                 stopped(2), capturing(*range(3000, 3080))]
        expected = b"".join(line_of(scan) + b"\n" for scan in scans)
        timeline = [scans[0]] + [later(scan, 0.05) for scan in scans[1:]]
        for blocking in (True, False):
            with self.subTest(blocking=blocking):
                out_read, out_write = os.pipe2(os.O_CLOEXEC)
                fcntl.fcntl(out_write, fcntl.F_SETPIPE_SZ, 4096)
                os.set_blocking(out_write, blocking)
                env = dict(os.environ, MICWHO_SCENARIO=scenario_file(timeline))
                child = subprocess.Popen([SIM, "--watch"], env=env, stdout=out_write,
                                         stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
                os.close(out_write)
                time.sleep(1)
                received = b""
                deadline = time.monotonic() + 10
                while len(received) < len(expected) and time.monotonic() < deadline:
                    received += read_packets(out_read, deadline, count=1)[0]
                os.close(out_read)
                # The reader has gone: the watch ends by itself.
                self.assertEqual(child.wait(timeout=5), 0)
                self.assertEqual(child.stderr.read(), b"")
                child.stderr.close()
                self.assertEqual(received, expected)


if __name__ == "__main__":
    unittest.main()
