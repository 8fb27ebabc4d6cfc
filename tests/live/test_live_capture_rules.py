"""Which streams count: only what the server enforces leaves a stream out, never
what a client says of itself."""

import subprocess
import unittest

from live_server import (EMPTY, SERVER, LiveTest, capturing, daemon_with_a_filter, micwho_report,
                         pactl, record_of, server_env, skip_unless_a_server_runs)

MIXERS = ("org.PulseAudio.pavucontrol", "org.gnome.VolumeControl", "org.kde.kmixd",
          "org.kde.plasma-pa")


class CaptureRules(LiveTest):
    def assertReported(self, recorder, name):
        self.assertEqual(micwho_report(), capturing(record_of(recorder.pid, name)))

    def test_what_a_client_says_of_itself_hides_nothing(self):
        parecord = self.recorders.parecord
        tricks = {
            "a mixer's application id on the client": lambda: parecord(
                "-d", "testmic", extra_env={"PULSE_PROP": "application.id='%s'" % MIXERS[0]}),
            "node.virtual on the stream": lambda: parecord(
                "--property=node.virtual=true", "-d", "testmic"),
        }
        if SERVER == "pulseaudio":
            # PipeWire's pulse server (0.3.65) dies of a level meter at full
            # rate, and of a stream that calls itself one.
            tricks["stream.monitor on the stream"] = lambda: parecord(
                "--property=stream.monitor=true", "-d", "testmic")
            tricks["a level meter's flag at full rate"] = lambda: self.recorders.capture_stream(
                "peak-44100")
        tricks.update({
            "%s on the stream" % mixer: (lambda mixer=mixer: parecord(
                "--property=application.id=%s" % mixer, "-d", "testmic"))
            for mixer in MIXERS[1:]})
        if SERVER == "pipewire":
            tricks.update({
                "pw-record with %s" % properties: (lambda properties=properties: self.recorders.start(
                    ["pw-record", "-P", "{ %s }" % properties, "--target", "testmic", "/dev/null"]))
                for properties in ("node.virtual = true", "stream.monitor = true",
                                   "application.id = %s" % MIXERS[0])})
        for trick, start in tricks.items():
            with self.subTest(trick=trick):
                recorder = start()
                [record] = micwho_report()["processes"]
                self.assertEqual(record["pid"], recorder.pid)
                self.assertEqual(record["executable"], record_of(recorder.pid, "")["executable"])
                self.recorders.stop(recorder)

    def test_a_monitor_that_the_servers_routing_feeds_from_the_microphone_counts(self):
        self.load_module("module-null-sink", "sink_name=hide")
        self.load_loopback("testmic", "hide")
        recorder = self.recorders.parecord("--client-name=hidden", "-d", "hide.monitor")
        self.assertReported(recorder, "hidden")

    def test_a_default_source_that_names_no_microphone_switches_nothing_off(self):
        if SERVER == "pipewire":
            # Any client may write the metadata that names the default.
            subprocess.run(["pw-metadata", "0", "default.audio.source", '{ "name": "ghost" }'],
                           env=server_env(), check=True, stdout=subprocess.DEVNULL)
            self.addCleanup(subprocess.run, ["pw-metadata", "0", "default.audio.source",
                                             '{ "name": "testmic" }'],
                            env=server_env(), stdout=subprocess.DEVNULL)
        else:
            pactl("set-default-source", "testout.monitor")
            self.addCleanup(pactl, "set-default-source", "testmic")
        recorder = self.recorders.parecord("--client-name=undefaulted", "-d", "testmic")
        self.assertReported(recorder, "undefaulted")

    def test_what_the_server_keeps_from_a_client_stays_out(self):
        kinds = {
            "a level meter as mixers open it": lambda: self.recorders.capture_stream("peak"),
            "a corked stream": lambda: self.recorders.capture_stream("corked"),
        }
        for kind, start in kinds.items():
            with self.subTest(kind=kind):
                recorder = start()
                self.assertEqual(micwho_report(), EMPTY)
                self.recorders.stop(recorder)

    def test_a_monitor_of_what_applications_play_stays_out(self):
        self.recorders.player("testout")
        self.recorders.parecord("-d", "testout.monitor")
        self.assertEqual(micwho_report(), EMPTY)

    def test_the_servers_own_modules_are_no_processes(self):
        for module, arguments in (("module-loopback", ("source=testmic", "sink=testout")),
                                  ("module-echo-cancel", ("source_master=testmic",
                                                          "sink_master=testout"))):
            with self.subTest(module=module):
                before = self.recorders.linked_stream_count()
                index = self.load_module(module, *arguments)
                self.recorders.wait_for_streams(before + 1)
                self.assertEqual(micwho_report(), EMPTY)
                pactl("unload-module", index)

    @unittest.skipUnless(SERVER == "pipewire", "PipeWire's daemon runs filters of its own")
    def test_a_sink_fed_by_a_filter_of_pipewires_daemon_counts(self):
        with daemon_with_a_filter():
            recorder = self.recorders.parecord("--client-name=looped", "-d", "looped.monitor")
            self.assertReported(recorder, "looped")


if __name__ == "__main__":
    skip_unless_a_server_runs()
    unittest.main(verbosity=2)
