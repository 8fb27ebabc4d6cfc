"""The real micwho against a real sound server started by scripts/sound-server.

MICWHO_LIVE_SERVER names the server (pulseaudio or pipewire) and
MICWHO_LIVE_RUNTIME its runtime folder. What micwho reports is compared with
what the server itself says (pactl) and with /proc.
"""

import os
import re
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "process"))
from micwho_process import read_packets, report_lines, run_once  # noqa: E402

SERVER = os.environ.get("MICWHO_LIVE_SERVER", "")
RUNTIME = os.environ.get("MICWHO_LIVE_RUNTIME", "")
MICWHO = os.environ.get("MICWHO_BINARY", "")
CAPTURE_STREAM = os.environ.get("MICWHO_CAPTURE_STREAM", "")
SOUND_SERVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "sound-server")
EMPTY = {"micActive": False, "processes": []}


def server_env(runtime=RUNTIME, **extra):
    env = dict(os.environ)
    env.pop("PULSE_SERVER", None)
    env["XDG_RUNTIME_DIR"] = runtime
    env.update(extra)
    return env


def pactl(*arguments):
    return subprocess.run(["pactl"] + list(arguments), env=server_env(), check=True,
                          capture_output=True, text=True).stdout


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
        process = subprocess.Popen(command, env=server_env(**(extra_env or {})),
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        self.processes.append(process)
        deadline = time.monotonic() + 10
        while self.linked_stream_count() < before + streams:
            if time.monotonic() > deadline or process.poll() is not None:
                raise AssertionError("no recording stream from %r" % command)
            time.sleep(0.05)
        return process

    def stop(self, process):
        process.terminate()
        process.wait(timeout=5)
        self.processes.remove(process)

    def stop_all(self):
        for process in list(self.processes):
            self.stop(process)

    @staticmethod
    def linked_stream_count():
        """Recording streams that the server has connected to a source: a
        PipeWire stream exists for a moment before the session manager links it."""
        linked = 0
        for line in pactl("list", "short", "source-outputs").splitlines():
            source = line.split("\t")[1]
            linked += source.isdigit() and int(source) != 0xFFFFFFFF
        return linked

    def parecord(self, *arguments, extra_env=None):
        return self.start(["parecord"] + list(arguments) + ["/dev/null"], extra_env)

    def capture_stream(self, mode, source="testmic"):
        return self.start([CAPTURE_STREAM, mode, source], streams=2 if mode == "twice" else 1)


class LiveServer(unittest.TestCase):
    def setUp(self):
        self.recorders = Recorders(self)

    def start_watcher(self):
        """micwho --watch, its output on a packet pipe whose read end is given."""
        out_read, out_write = os.pipe2(os.O_DIRECT | os.O_CLOEXEC)
        watcher = subprocess.Popen([MICWHO, "--watch"], env=server_env(), stdout=out_write,
                                   stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
        os.close(out_write)
        self.addCleanup(os.close, out_read)
        return watcher, out_read

    def test_no_capture_reports_nothing(self):
        self.assertEqual(micwho_report(), EMPTY)

    def test_recorder_on_the_default_source_is_reported_as_the_server_names_it(self):
        recorder = self.recorders.parecord("-d", "testmic")
        report = micwho_report()
        self.assertEqual(report, {"micActive": True, "processes": [{
            "appName": "parecord",
            "executable": os.readlink("/proc/%d/exe" % recorder.pid),
            "pid": recorder.pid}]})
        self.assertEqual(client_names_by_pid()[recorder.pid], "parecord")

    @unittest.skipUnless(SERVER == "pipewire", "pw-record speaks PipeWire's own protocol")
    def test_native_pipewire_recorder_is_reported_with_its_own_pid(self):
        recorder = self.recorders.start(["pw-record", "--target", "testmic", "/dev/null"])
        [record] = micwho_report()["processes"]
        self.assertEqual(record["pid"], recorder.pid)
        self.assertEqual(record["appName"], client_names_by_pid()[recorder.pid])
        self.assertEqual(record["executable"], os.readlink("/proc/%d/exe" % recorder.pid))

    def test_streams_that_are_not_the_microphone_do_not_count(self):
        kinds = {
            "sink monitor": lambda: self.recorders.parecord("-d", "testout.monitor"),
            "corked": lambda: self.recorders.capture_stream("corked"),
            "level meter": lambda: self.recorders.capture_stream("peak"),
            "volume control": lambda: self.recorders.parecord(
                "-d", "testmic", extra_env={"PULSE_PROP": "application.id='org.PulseAudio.pavucontrol'"}),
        }
        for kind, start in kinds.items():
            with self.subTest(kind=kind):
                recorder = start()
                self.assertEqual(micwho_report(), EMPTY)
                self.recorders.stop(recorder)

    def test_one_record_per_process_ordered_by_name(self):
        both = self.recorders.capture_stream("twice")
        report = micwho_report()
        self.assertEqual([p["pid"] for p in report["processes"]], [both.pid])
        self.recorders.stop(both)

        beta = self.recorders.parecord("--client-name=beta", "-d", "testmic")
        alpha = self.recorders.parecord("--client-name=Alpha", "-d", "testmic")
        report = micwho_report()
        self.assertEqual([(p["appName"], p["pid"]) for p in report["processes"]],
                         [("Alpha", alpha.pid), ("beta", beta.pid)])

    def test_watch_prints_a_line_when_capture_starts_and_when_it_stops(self):
        watcher, out_read = self.start_watcher()

        def next_line():
            return report_lines(read_packets(out_read, time.monotonic() + 5, count=2))[0]

        try:
            self.assertEqual(next_line(), EMPTY)
            recorder = self.recorders.parecord("-d", "testmic")
            self.assertEqual([p["pid"] for p in next_line()["processes"]], [recorder.pid])
            self.recorders.stop(recorder)
            self.assertEqual(next_line(), EMPTY)
            self.assertEqual(read_packets(out_read, time.monotonic() + 1.5), [])
        finally:
            watcher.kill()
            stderr = watcher.communicate()[1]
        self.assertEqual(stderr, b"")

    def test_unreachable_server_fails_with_the_fallback_line(self):
        with tempfile.TemporaryDirectory() as nowhere:
            result = run_once(MICWHO, [], server_env(runtime=nowhere))
        self.assertEqual(result.status, 1)
        self.assertEqual(len(result.stderr), 1)
        self.assertRegex(result.stderr[0].decode(),
                         r"\Aread default input device failed with OSStatus -[1-9][0-9]*\n\Z")
        self.assertEqual(result.stdout, [b'{"micActive":false,"processes":[]}', b"\n"])

    # Last by name: it restarts the server under the other tests' feet.
    def test_zz_watch_survives_a_server_restart(self):
        if SERVER != "pulseaudio":
            self.skipTest("restarting is tried on PulseAudio, the quicker to start")
        watcher, out_read = self.start_watcher()
        try:
            self.assertEqual(report_lines(read_packets(out_read, time.monotonic() + 5, count=2)),
                             [EMPTY])
            subprocess.run([SOUND_SERVER, "stop", RUNTIME], check=True)
            time.sleep(1.5)
            subprocess.run([SOUND_SERVER, "start", SERVER, RUNTIME], check=True,
                           stdout=subprocess.DEVNULL)
            recorder = self.recorders.parecord("-d", "testmic")
            line = report_lines(read_packets(out_read, time.monotonic() + 5, count=2))[0]
            self.assertEqual([p["pid"] for p in line["processes"]], [recorder.pid])
            self.assertIsNone(watcher.poll())
        finally:
            watcher.kill()
            stderr = watcher.communicate()[1]
        failures = stderr.decode().splitlines()
        self.assertTrue(1 <= len(failures) <= 4, failures)
        for n, failure in enumerate(failures, 1):
            self.assertRegex(failure, r"^CoreAudio scan failed \(%d/5\): osStatus\(-\d+, "
                                      r'"read default input device"\)$' % n)


def main():
    """Runs the module's tests, or skips them (status 77) when no server runs."""
    unavailable = os.path.join(RUNTIME, "unavailable")
    if not SERVER or not os.path.isdir(RUNTIME):
        print("SKIPPED: no live sound server was set up")
        sys.exit(77)
    if os.path.exists(unavailable):
        print("SKIPPED: " + open(unavailable).read().strip())
        sys.exit(77)
    unittest.main(verbosity=2)


if __name__ == "__main__":
    main()
