"""Every road the microphone's audio takes to a process, beyond the recording
streams: PipeWire's own graph (ports linked by hand, JACK, a loopback that
calls itself a sink) and the server's exits (a pipe, raw audio over TCP).
Each route must report the process that receives the audio, and nobody
else: not the daemon's own loopback, WirePlumber, or pw-link."""

import contextlib
import ctypes
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

from live_server import (EMPTY, SERVER, LiveTest, dead_server, free_tcp_port, micwho_report, pactl,
                         policies, pulse_server_pid, record_of, server_env,
                         skip_unless_a_server_runs, start_fresh_server)
from micwho_process import read_packets, report_lines
from test_live_watch import Watcher

PIPEWIRE = SERVER == "pipewire"
SYS_PIDFD_GETFD = 438
libc = ctypes.CDLL(None, use_errno=True)

# What a copy of a socket shares with the server's own descriptor, and could
# change: (level, option, bytes). SO_ERROR is left out, as reading it clears it.
SHARED_OPTIONS = {
    "SO_RCVBUF": (socket.SOL_SOCKET, socket.SO_RCVBUF, 4),
    "SO_SNDBUF": (socket.SOL_SOCKET, socket.SO_SNDBUF, 4),
    "SO_RCVLOWAT": (socket.SOL_SOCKET, socket.SO_RCVLOWAT, 4),
    "SO_SNDLOWAT": (socket.SOL_SOCKET, socket.SO_SNDLOWAT, 4),
    "SO_RCVTIMEO": (socket.SOL_SOCKET, socket.SO_RCVTIMEO, 16),
    "SO_SNDTIMEO": (socket.SOL_SOCKET, socket.SO_SNDTIMEO, 16),
    "SO_PASSCRED": (socket.SOL_SOCKET, socket.SO_PASSCRED, 4),
    "SO_PASSSEC": (socket.SOL_SOCKET, 34, 4),
    "SO_KEEPALIVE": (socket.SOL_SOCKET, socket.SO_KEEPALIVE, 4),
    "SO_LINGER": (socket.SOL_SOCKET, socket.SO_LINGER, 8),
    "SO_PRIORITY": (socket.SOL_SOCKET, socket.SO_PRIORITY, 4),
    "SO_MARK": (socket.SOL_SOCKET, socket.SO_MARK, 4),
    "SO_PEEK_OFF": (socket.SOL_SOCKET, 42, 4),
    "SO_ACCEPTCONN": (socket.SOL_SOCKET, socket.SO_ACCEPTCONN, 4),
    "TCP_NODELAY": (socket.IPPROTO_TCP, socket.TCP_NODELAY, 4),
    "TCP_CORK": (socket.IPPROTO_TCP, socket.TCP_CORK, 4),
    "TCP_STATE": (socket.IPPROTO_TCP, socket.TCP_INFO, 1),  # tcpi_state: a shutdown shows
    "IP_TOS": (socket.IPPROTO_IP, socket.IP_TOS, 4),
}
# TCP sizes its buffers itself while it sends.
SELF_TUNED = {"SO_RCVBUF", "SO_SNDBUF"}


def socket_states(pid):
    """Per socket descriptor of pid: its file status flags as fdinfo shows
    them, and each shared option as the kernel gives it through a copy that
    only reads it (the copy is the way micwho reads them too)."""
    states = {}
    pidfd = os.pidfd_open(pid)
    try:
        for fd in os.listdir("/proc/%d/fd" % pid):
            try:
                link = os.readlink("/proc/%d/fd/%s" % (pid, fd))
                with open("/proc/%d/fdinfo/%s" % (pid, fd)) as info:
                    flags = re.search(r"^flags:\s*(\d+)$", info.read(), re.M).group(1)
            except OSError:
                continue
            if not link.startswith("socket:"):
                continue
            copy = libc.syscall(SYS_PIDFD_GETFD, pidfd, int(fd), 0)
            if copy < 0:
                continue
            try:
                options = {}
                for name, (level, option, size) in SHARED_OPTIONS.items():
                    value = ctypes.create_string_buffer(size)
                    length = ctypes.c_uint32(size)
                    if libc.getsockopt(copy, level, option, value, ctypes.byref(length)) == 0:
                        options[name] = value.raw[:length.value]
            finally:
                os.close(copy)
            states[(int(fd), link)] = {"flags": flags, **options}
    finally:
        os.close(pidfd)
    return states


def jack_port(suffix):
    """The JACK name that pipewire-jack gives a port of testmic."""
    ports = subprocess.run(["pw-jack", "jack_lsp"], env=server_env(), capture_output=True,
                           text=True, timeout=10).stdout.splitlines()
    [port] = [p for p in ports if p.startswith("testmic") and p.endswith(":" + suffix)]
    return port


class Routes(LiveTest):
    def setUp(self):
        super().setUp()
        self.folder = tempfile.mkdtemp(prefix="micwho-routes-")
        self.addCleanup(shutil.rmtree, self.folder, ignore_errors=True)
        self.route = contextlib.ExitStack()

    def route_module(self, name, *arguments):
        """A server module, unloaded when the route is done."""
        index = pactl("load-module", name, *arguments).strip()
        self.route.callback(subprocess.run, ["pactl", "unload-module", index], env=server_env(),
                            capture_output=True)

    def pw_link_microphone_into(self, node):
        for channel in ("FL", "FR"):
            subprocess.run(["pw-link", "testmic:capture_" + channel, "%s:playback_%s" % (node, channel)],
                           env=server_env(), check=True, capture_output=True, timeout=10)

    def null_sink_linked_by_hand(self):
        self.route_module("module-null-sink", "sink_name=byhand")
        self.pw_link_microphone_into("byhand")
        return self.recorders.spawn(["parecord", "-d", "byhand.monitor", "/dev/null"])

    def jack_recorder(self):
        """jack_capture, or where the system has none (Debian 13 dropped it)
        jack_rec of JACK's example tools."""
        output = os.path.join(self.folder, "jack.wav")
        if shutil.which("jack_capture"):
            command = ["jack_capture", "-d", "60", "-p", jack_port("capture_FL"), output]
        else:
            command = ["jack_rec", "-f", output, "-d", "60", jack_port("capture_FL")]
        return self.recorders.spawn(["pw-jack"] + command)

    def loopback_whose_capture_side_is_a_sink(self):
        process = self.recorders.spawn(
            ["pw-loopback", "--capture-props=media.class=Audio/Sink node.name=sinklike"])
        deadline = time.monotonic() + 10
        while "sinklike" not in pactl("list", "short", "sinks"):
            if time.monotonic() > deadline:
                raise AssertionError("pw-loopback made no sink")
            time.sleep(0.05)
        self.pw_link_microphone_into("sinklike")
        return process

    def pipe_reader(self):
        fifo = os.path.join(self.folder, "fifo")
        os.mkfifo(fifo)
        self.route.callback(os.unlink, fifo)
        self.route_module("module-pipe-sink", "file=" + fifo, "sink_name=piped")
        # Reading before the loopback feeds it: a reader that opens the pipe
        # later tells the server nothing, and a watch sees it at its next scan.
        reader = self.recorders.spawn(["cat", fifo])
        self.route_module("module-loopback", "source=testmic", "sink=piped")
        return reader

    def tcp_reader(self):
        port = free_tcp_port()
        self.route_module("module-simple-protocol-tcp", "record=true", "source=testmic",
                         "port=%d" % port, "listen=127.0.0.1")
        reader = ("import socket, sys\n"
                  "s = socket.create_connection(('127.0.0.1', %d))\n"
                  "while s.recv(65536): pass\n" % port)
        return self.recorders.spawn(["python3", "-c", reader])

    def unix_reader(self):
        path = os.path.join(self.folder, "simple")
        self.route_module("module-simple-protocol-unix", "record=true", "source=testmic",
                         "socket=" + path)
        reader = ("import socket\n"
                  "s = socket.socket(socket.AF_UNIX)\n"
                  "s.connect(%r)\n"
                  "while s.recv(65536): pass\n" % path)
        return self.recorders.spawn(["python3", "-c", reader])

    def watch_names(self, watcher, pid, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            for line in report_lines(read_packets(watcher.out, deadline, count=2)):
                if any(record["pid"] == pid for record in line["processes"]):
                    return True
        return False

    def reported_within(self, policy, seconds):
        """The first report that names a process: JACK and WirePlumber take a
        moment to link what a route asks for."""
        deadline = time.monotonic() + seconds
        while True:
            report = micwho_report(policy)
            if report["micActive"] or time.monotonic() > deadline:
                return report
            time.sleep(0.1)

    def test_each_route_reports_the_process_that_receives_the_audio(self):
        routes = {"a FIFO's reader behind a pipe sink": self.pipe_reader}
        if PIPEWIRE:
            routes.update({
                "a recorder of a null sink linked by hand": self.null_sink_linked_by_hand,
                "a JACK recorder through pw-jack": self.jack_recorder,
                "pw-loopback whose capture side is a sink":
                    self.loopback_whose_capture_side_is_a_sink,
            })
        else:
            # pipewire-pulse has the simple protocol over TCP alone, and runs
            # it in a case of its own (below).
            routes["a TCP client of the simple protocol"] = self.tcp_reader
            routes["a unix client of the simple protocol"] = self.unix_reader
        for policy in policies():
            for route, start in routes.items():
                with self.subTest(policy=str(policy), route=route), policy, self.route:
                    self.route_reports_its_receiver(policy, start)

    @unittest.skipUnless(PIPEWIRE, "on PulseAudio the route table has it, under every policy")
    def test_a_tcp_client_of_the_simple_protocol_on_pipewire(self):
        # pipewire-pulse 0.3.65 may die in pw_stream_queue_buffer as the
        # simple protocol's recording stream ends: its module destroys the
        # stream on the main thread while the data thread still runs it
        # (reproduced with no micwho running at all, the module unloaded or
        # the reader gone first). The route is checked under the default
        # policy, where micwho copies the server's sockets; a death in its
        # teardown, after micwho's answers were checked, is that race: it is
        # told, and the server started afresh for the cases after this one.
        # A death before the answers fails the case as any other.
        policy = next(policy for policy in policies() if policy.name == "default")
        with policy, self.route:
            self.route_reports_its_receiver(policy, self.tcp_reader)
        died = dead_server()
        if died:
            sys.stderr.write("pipewire-pulse died ending the simple protocol's stream (%s); "
                             "started afresh\n" % died)
            start_fresh_server()

    def route_reports_its_receiver(self, policy, start):
        # A watch that began while nothing recorded, when no route
        # could be seen but in the recording streams.
        watcher = Watcher(self, policy=policy)
        self.assertEqual(watcher.next_line(), EMPTY)
        receiver = start()
        self.route.callback(self.recorders.stop, receiver)
        self.assertTrue(self.watch_names(watcher, receiver.pid, 10),
                        "the watch never named %d" % receiver.pid)
        watcher.close()
        report = self.reported_within(policy, 10)
        self.assertTrue(report["micActive"], report)
        # pw-jack execs its program in the same process.
        self.assertEqual([record["pid"] for record in report["processes"]], [receiver.pid],
                         report)
        self.assertEqual(report["processes"][0]["executable"],
                         record_of(receiver.pid, "")["executable"])

    def test_a_scan_leaves_the_servers_sockets_as_it_found_them(self):
        # Under the default policy, where micwho copies the server's sockets
        # (test_live_policies checks that the kernel lets it): a recorder on
        # the unix socket and, on PulseAudio, one over TCP, whose connection
        # micwho asks through its copy. (pipewire-pulse 0.3.65 destroys a
        # simple-protocol client's stream while its data thread still
        # processes it, and dies now and then when that client goes, micwho
        # running or not: the route table's one TCP case on PipeWire is
        # enough of that.)
        server = pulse_server_pid()
        recorder = self.recorders.parecord()
        expected = [recorder.pid]
        with contextlib.ExitStack() as tcp:
            if not PIPEWIRE:
                port = free_tcp_port()
                index = pactl("load-module", "module-simple-protocol-tcp", "record=true",
                              "source=testmic", "port=%d" % port, "listen=127.0.0.1").strip()
                tcp.callback(subprocess.run, ["pactl", "unload-module", index], env=server_env(),
                             capture_output=True, timeout=30)
                streams = self.recorders.linked_stream_count()
                reader = self.recorders.spawn(["python3", "-c", "import socket\n"
                                               "s = socket.create_connection(('127.0.0.1', %d))\n"
                                               "while s.recv(65536): pass\n" % port])
                self.recorders.wait_for_streams(streams + 1, reader)
                expected.append(reader.pid)
            # Before micwho has ever looked at these connections.
            before = socket_states(server)
            watcher = Watcher(self)
            self.assertTrue(self.watch_names(watcher, expected[-1], 10))
            for _ in range(3):
                self.assertEqual(sorted(r["pid"] for r in micwho_report()["processes"]),
                                 sorted(expected))
            watcher.close()
            after = socket_states(server)
        kept = before.keys() & after.keys()
        established = [key for key in kept if before[key].get("TCP_STATE") == b"\x01"]
        self.assertEqual(bool(established), not PIPEWIRE, "a TCP connection compared")
        self.assertGreaterEqual(len(kept), 3, before)
        for key in kept:
            for name in before[key].keys() | after[key].keys():
                if name in SELF_TUNED and "TCP_STATE" in before[key]:
                    continue
                self.assertEqual(before[key].get(name), after[key].get(name),
                                 "%s of the server's fd %d (%s)" % (name, key[0], key[1]))

    @unittest.skipUnless(SERVER == "pulseaudio", "PulseAudio's echo canceller")
    def test_echo_cancellation_does_not_feed_the_microphone_to_the_speakers(self):
        # Its playing stream carries the far end's audio into testout; a
        # recorder of desktop audio records testout's monitor.
        before = self.recorders.linked_stream_count()
        self.load_module("module-echo-cancel", "source_master=testmic", "sink_master=testout")
        self.recorders.wait_for_streams(before + 1)
        self.recorders.parecord("--client-name=desktop-audio", "-d", "testout.monitor")
        self.assertEqual(micwho_report(), EMPTY)


if __name__ == "__main__":
    skip_unless_a_server_runs()
    unittest.main(verbosity=2)
