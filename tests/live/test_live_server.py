"""micwho against a live server: the report and the watch."""

import os
import subprocess
import time
import unittest

from live_server import (EMPTY, MICWHO, RUNTIME, SERVER, SOUND_SERVER, LiveTest,
                         client_names_by_pid, micwho_report, read_packets, report_lines,
                         server_env, skip_unless_a_server_runs)


class LiveServer(LiveTest):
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

    @unittest.skipUnless(SERVER == "pulseaudio", "on PulseAudio a client sets its sandbox app id itself")
    def test_a_portal_id_that_no_sandbox_bears_out_is_no_bundle_id(self):
        recorder = self.recorders.parecord("-d", "testmic", extra_env={"PULSE_PROP": (
            "application.id='org.example.Recorder' "
            "pipewire.access.portal.app_id='org.mozilla.firefox'")})
        [record] = micwho_report()["processes"]
        self.assertEqual((record["pid"], record["bundleId"]),
                         (recorder.pid, "org.example.Recorder"))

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


if __name__ == "__main__":
    skip_unless_a_server_runs()
    unittest.main(verbosity=2)
