"""micwho --watch against a live server: it hears the server's own events,
answers within a fraction of a second, and ends as soon as its parent or its
reader goes."""

import os
import random
import signal
import subprocess
import threading
import time
import unittest

from live_server import (EMPTY, MICWHO, RUNTIME, SERVER, SOUND_SERVER, LiveTest, capturing,
                         context_switches, pactl, read_packets, record_of, report_lines,
                         server_env, skip_unless_a_server_runs)
from micwho_process import become_subreaper, wait_with_timeout


def pw_link(*arguments):
    subprocess.run(["pw-link"] + list(arguments), env=server_env(), check=True,
                   capture_output=True, timeout=10)


# Polling once a second would take half a second on the average; heard
# events take a few milliseconds. The bound leaves room for a loaded machine.
PROMPT = 0.5


def whole_lines(out, deadline):
    """The next line's two writes, or none: a deadline that falls between a
    line's report and its newline waits a second more for the newline."""
    packets = read_packets(out, deadline, count=2)
    if len(packets) == 1:
        packets += read_packets(out, time.monotonic() + 1, count=1)
    return packets


class Watcher:
    """micwho --watch, its output on a packet pipe."""

    def __init__(self, test, parent=None, env=None, policy=None):
        out_read, out_write = os.pipe2(os.O_DIRECT | os.O_CLOEXEC)
        if parent is None:
            command, policy_env = policy.micwho("--watch") if policy else ([MICWHO, "--watch"],
                                                                           server_env())
            self.process = subprocess.Popen(command, env=env or policy_env,
                                            stdout=out_write, stderr=subprocess.PIPE,
                                            stdin=subprocess.DEVNULL)
            self.pid = self.process.pid
        else:
            # A parent of its own, which says micwho's pid and then waits.
            self.process = subprocess.Popen(
                ["/bin/sh", "-c", '"$0" --watch >&%d & echo $!; exec sleep 60' % out_write,
                 MICWHO], env=server_env(), stdout=subprocess.PIPE, stdin=subprocess.DEVNULL,
                pass_fds=(out_write,))
            self.pid = int(self.process.stdout.readline())
        os.close(out_write)
        self.out = out_read
        test.addCleanup(self.close)

    def next_line(self, timeout=5):
        packets = read_packets(self.out, time.monotonic() + timeout, count=2)
        if not packets:
            raise AssertionError("no report line within %s s" % timeout)
        return report_lines(packets)[0]

    def quiet_for(self, seconds):
        return read_packets(self.out, time.monotonic() + seconds) == []

    def close(self):
        if self.out is not None:
            os.close(self.out)
            self.out = None
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()
        for stream in (self.process.stdout, self.process.stderr):
            if stream:
                stream.close()


class WatchEvents(LiveTest):
    @classmethod
    def setUpClass(cls):
        become_subreaper()

    def assertPromptLine(self, watcher, expected):
        started = time.monotonic()
        self.assertEqual(watcher.next_line(), expected)
        self.assertLess(time.monotonic() - started, PROMPT)

    def test_a_recorder_starting_and_stopping_is_reported_at_once(self):
        watcher = Watcher(self)
        self.assertEqual(watcher.next_line(), EMPTY)
        for _ in range(3):
            recorder = self.recorders.capture_stream("record")
            self.assertPromptLine(watcher, capturing(record_of(recorder.pid, "capture-stream")))
            self.recorders.stop(recorder)
            self.assertPromptLine(watcher, EMPTY)

    def test_a_corked_stream_is_reported_when_it_uncorks(self):
        # Alone, its uncorking starts the source too; beside a recorder that
        # keeps the source running, only the stream itself tells of it.
        for beside_a_recorder in (False, True):
            with self.subTest(beside_a_recorder=beside_a_recorder):
                watcher = Watcher(self)
                self.assertEqual(watcher.next_line(), EMPTY)
                before = []
                if beside_a_recorder:
                    keeper = self.recorders.parecord("--client-name=keeper", "-d", "testmic")
                    before = [record_of(keeper.pid, "keeper")]
                    self.assertPromptLine(watcher, capturing(*before))
                recorder = self.recorders.capture_stream("corked")
                self.assertTrue(watcher.quiet_for(0.5))
                os.kill(recorder.pid, signal.SIGUSR1)
                # Ordered by name: "capture-stream" before "keeper".
                self.assertPromptLine(
                    watcher, capturing(record_of(recorder.pid, "capture-stream"), *before))
                self.recorders.stop_all()
                watcher.close()

    def test_a_recorder_in_short_bursts_is_in_a_line_every_second(self):
        watcher = Watcher(self)
        self.assertEqual(watcher.next_line(), EMPTY)
        recorder = self.recorders.capture_stream("bursts")
        recording = capturing(record_of(recorder.pid, "capture-stream"))
        started = time.monotonic()
        lines = []  # (when, report)
        while time.monotonic() - started < 3:
            packets = whole_lines(watcher.out, started + 3)
            lines.extend((time.monotonic() - started, line) for line in report_lines(packets))
        first = next((at for at, line in lines if line == recording), None)
        self.assertTrue(first is not None and first < PROMPT, "first seen at %s" % first)
        # In every second of its bursting, a line names it.
        for second in (0, 1, 2):
            named = [line for at, line in lines if second <= at < second + 1 and line == recording]
            standing = [line for at, line in lines if at < second]
            self.assertTrue(named or standing[-1:] == [recording], "in second %d" % second)
        self.recorders.stop(recorder)
        # Once it stops, the line that stands says so.
        after = [line for _, line in lines[-1:]]
        while True:
            packets = whole_lines(watcher.out, time.monotonic() + 0.7)
            if not packets:
                break
            after.extend(report_lines(packets))
        self.assertEqual(after[-1], EMPTY)

    def test_routing_that_starts_feeding_a_recorded_monitor_is_reported(self):
        self.load_module("module-null-sink", "sink_name=later")
        recorder = self.recorders.parecord("--client-name=monitor", "-d", "later.monitor")
        watcher = Watcher(self)
        self.assertEqual(watcher.next_line(), EMPTY)
        index = self.load_module("module-loopback", "source=testmic", "sink=later")
        self.assertPromptLine(watcher, capturing(record_of(recorder.pid, "monitor")))
        pactl("unload-module", index)
        self.assertPromptLine(watcher, EMPTY)

    @unittest.skipUnless(SERVER == "pipewire", "PipeWire's own graph")
    def test_links_made_and_removed_in_pipewires_graph_are_reported(self):
        self.load_module("module-null-sink", "sink_name=byhand")
        recorder = self.recorders.parecord("--client-name=monitor", "-d", "byhand.monitor")
        watcher = Watcher(self)
        self.assertEqual(watcher.next_line(), EMPTY)
        links = [("testmic:capture_" + channel, "byhand:playback_" + channel)
                 for channel in ("FL", "FR")]
        for flags, expected in (([], capturing(record_of(recorder.pid, "monitor"))),
                                (["--disconnect"], EMPTY)):
            for output, input_port in links:
                pw_link(*flags, output, input_port)
            self.assertPromptLine(watcher, expected)

    def test_the_sound_librarys_own_log_never_reaches_standard_error(self):
        # PULSE_LOG=4 has libpulse log each step it takes, on standard error.
        env = dict(server_env(), PULSE_LOG="4")
        shown = subprocess.run(["pactl", "info"], env=env, capture_output=True, timeout=10)
        self.assertNotEqual(shown.stderr, b"")
        once = subprocess.run([MICWHO], env=env, capture_output=True, timeout=10)
        self.assertEqual((once.returncode, once.stderr), (0, b""))
        watcher = Watcher(self, env=env)
        self.assertEqual(watcher.next_line(), EMPTY)
        recorder = self.recorders.parecord("--client-name=logged", "-d", "testmic")
        self.assertPromptLine(watcher, capturing(record_of(recorder.pid, "logged")))
        self.recorders.stop(recorder)
        self.assertPromptLine(watcher, EMPTY)
        watcher.process.kill()
        self.assertEqual(watcher.process.stderr.read(), b"")

    def test_a_change_that_changes_no_report_writes_no_line(self):
        watcher = Watcher(self)
        self.assertEqual(watcher.next_line(), EMPTY)
        pactl("set-default-source", "testout.monitor")
        pactl("set-default-source", "testmic")
        self.recorders.stop(self.recorders.capture_stream("corked"))
        self.assertTrue(watcher.quiet_for(1))

    def test_an_idle_watch_waits_without_waking(self):
        # A scan costs micwho several waits for the server's answers; an idle
        # watch makes none, so its threads are never switched out or in.
        watcher = Watcher(self)
        self.assertEqual(watcher.next_line(), EMPTY)
        time.sleep(0.5)
        before = context_switches(watcher.pid)
        self.assertTrue(watcher.quiet_for(2.5))
        self.assertEqual(context_switches(watcher.pid), before)

    @unittest.skipUnless(SERVER == "pulseaudio", "PipeWire's pulse server tells of every client")
    def test_clients_that_come_and_go_while_none_records_wake_nothing(self):
        # A paused stream records nothing: its client names nothing either.
        self.recorders.capture_stream("corked")
        watcher = Watcher(self)
        self.assertEqual(watcher.next_line(), EMPTY)
        time.sleep(0.5)
        before = context_switches(watcher.pid)
        for _ in range(10):
            pactl("info")
        self.assertTrue(watcher.quiet_for(0.5))
        self.assertEqual(context_switches(watcher.pid), before)
        # A recorder is still heard at once, and its client from then on.
        recorder = self.recorders.parecord("--client-name=after", "-d", "testmic")
        self.assertPromptLine(watcher, capturing(record_of(recorder.pid, "after")))

    def test_the_parents_exit_ends_micwho_at_once(self):
        watcher = Watcher(self, parent=True)
        self.assertEqual(watcher.next_line(), EMPTY)
        watcher.process.kill()
        watcher.process.wait()
        gone = time.monotonic()
        self.assertEqual(wait_with_timeout(watcher.pid, 5), 0)
        self.assertLess(time.monotonic() - gone, PROMPT)

    def test_the_readers_going_ends_micwho_at_once(self):
        watcher = Watcher(self)
        self.assertEqual(watcher.next_line(), EMPTY)
        os.close(watcher.out)
        watcher.out = None
        gone = time.monotonic()
        self.assertEqual(watcher.process.wait(timeout=5), 0)
        self.assertLess(time.monotonic() - gone, PROMPT)
        self.assertEqual(watcher.process.stderr.read(), b"")

    # Last by name: it restarts the server under the other tests' feet.
    def test_zz_a_server_restart_costs_a_few_failure_lines_then_reports_resume(self):
        watcher = Watcher(self)
        self.assertEqual(watcher.next_line(), EMPTY)
        subprocess.run([SOUND_SERVER, "stop", RUNTIME], check=True)
        time.sleep(0.5)
        subprocess.run([SOUND_SERVER, "start", SERVER, RUNTIME], check=True,
                       stdout=subprocess.DEVNULL)
        recorder = self.recorders.parecord("--client-name=again", "-d", "testmic")
        self.assertEqual(watcher.next_line(), capturing(record_of(recorder.pid, "again")))
        self.assertIsNone(watcher.process.poll())
        watcher.process.kill()
        failures = watcher.process.communicate()[1].decode().splitlines()
        self.assertTrue(1 <= len(failures) <= 4, failures)
        for n, failure in enumerate(failures, 1):
            self.assertRegex(failure, r"^sound server scan failed \(%d/5\): (connect to the sound "
                                      r"server|read the sound server's state) failed: [A-Z][a-z ]+$"
                                      % n)


    def test_zz_reports_resume_within_a_second_of_the_server_after_each_kill(self):
        watcher = Watcher(self)
        self.assertEqual(watcher.next_line(), EMPTY)
        # Clients that come and go keep micwho reading, so that the kills
        # fall at any point of a read.
        stop = threading.Event()

        def churn():
            while not stop.is_set():
                # libpulse may spin for ever in a client whose server is
                # killed while it connects (pa_pstream_unlink, seen with 16.1).
                try:
                    subprocess.run(["pactl", "info"], env=server_env(), capture_output=True,
                                   timeout=5)
                except subprocess.TimeoutExpired:
                    pass

        churner = threading.Thread(target=churn)
        churner.start()
        self.addCleanup(churner.join)
        self.addCleanup(stop.set)
        moments = random.Random(20)
        # PipeWire takes three times as long to start again.
        for kill in range(20 if SERVER == "pulseaudio" else 8):
            name = "rec%d" % kill
            recorder = self.recorders.parecord("--client-name=" + name, "-d", "testmic")
            self.assertEqual(watcher.next_line(), capturing(record_of(recorder.pid, name)))
            # Stopped at a random point, micwho finds the server's last
            # answers and its hang-up waiting together when it goes on.
            time.sleep(moments.uniform(0, 0.2))
            os.kill(watcher.pid, signal.SIGSTOP)
            time.sleep(0.05)
            with open(os.path.join(RUNTIME, "pids")) as pids:
                for pid in pids.read().split():
                    os.killpg(int(pid), signal.SIGKILL)
            time.sleep(0.05)
            os.kill(watcher.pid, signal.SIGCONT)
            self.recorders.stop(recorder)
            subprocess.run([SOUND_SERVER, "start", SERVER, RUNTIME], check=True,
                           stdout=subprocess.DEVNULL)
            # The recorder went with the server: the report empties.
            self.assertEqual(watcher.next_line(timeout=1), EMPTY, "after kill %d" % kill)
        self.assertIsNone(watcher.process.poll())


if __name__ == "__main__":
    skip_unless_a_server_runs()
    unittest.main(verbosity=2)
