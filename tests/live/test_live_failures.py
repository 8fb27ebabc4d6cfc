"""micwho against a sound server it cannot ask, told in the server's own words:
a stopped server (no socket), a frozen one (stopped by SIGSTOP: the kernel
still queues the connection, and nothing answers it within micwho's 5 s) and a
refusing one (it closes each connection at once, as PulseAudio does with a
65th client). One-shot: the diagnostic line in one write, the fallback line,
status 1. Watch: each failed scan counted under the sound server's name."""

import concurrent.futures
import os
import signal
import socket
import subprocess
import tempfile
import threading
import time
import unittest

from live_server import MICWHO, RUNTIME, read_packets, run_once, server_env, skip_unless_a_server_runs
from micwho_process import packet_pipe

FALLBACK = [b'{"micActive":false,"processes":[]}', b"\n"]


def listening_server_pid():
    """The fixture's pulse server: under socket activation, the child of the
    process that made the listener."""
    with open(os.path.join(RUNTIME, "pids")) as pids:
        pending = pids.read().split()
    while pending:
        pid = pending.pop()
        try:
            # pipewire-pulse is PipeWire's binary under another name.
            with open("/proc/%s/cmdline" % pid, "rb") as cmdline:
                program = os.path.basename(cmdline.read().split(b"\0")[0])
            if program in (b"pulseaudio", b"pipewire-pulse"):
                return int(pid)
            with open("/proc/%s/task/%s/children" % (pid, pid)) as children:
                pending.extend(children.read().split())
        except OSError:
            continue
    raise AssertionError("no pulse server among the fixture's processes")


def refusing_server(test):
    """A unix socket whose listener closes every connection at once."""
    folder = tempfile.mkdtemp()
    path = os.path.join(folder, "native")
    listener = socket.socket(socket.AF_UNIX)
    listener.bind(path)
    listener.listen(16)

    def refuse():
        while True:
            try:
                connection, _ = listener.accept()
            except OSError:
                return
            connection.close()

    threading.Thread(target=refuse, daemon=True).start()

    def stop():
        listener.shutdown(socket.SHUT_RDWR)
        listener.close()
        os.remove(path)
        os.rmdir(folder)

    test.addCleanup(stop)
    return dict(server_env(), PULSE_SERVER="unix:" + path)


def first_error_line(env, timeout):
    """The first write of micwho --watch to standard error; micwho is then ended."""
    err_read, err_write = packet_pipe()
    watcher = subprocess.Popen([MICWHO, "--watch"], env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=err_write)
    os.close(err_write)
    try:
        return read_packets(err_read, time.monotonic() + timeout, count=1)
    finally:
        watcher.kill()
        watcher.wait()
        os.close(err_read)


class Failures(unittest.TestCase):
    def test_each_failure_is_one_line_in_the_sound_servers_words(self):
        stopped = tempfile.TemporaryDirectory()
        self.addCleanup(stopped.cleanup)
        frozen = listening_server_pid()
        os.kill(frozen, signal.SIGSTOP)
        self.addCleanup(os.kill, frozen, signal.SIGCONT)
        servers = {
            "stopped": (server_env(runtime=stopped.name), "Connection refused"),
            "refusing": (refusing_server(self), "Connection terminated"),
            "frozen": (server_env(), "Timeout"),
        }

        # All at once, so that the test takes about as long as the slowest.
        with concurrent.futures.ThreadPoolExecutor(len(servers) * 2) as pool:
            once = {name: pool.submit(run_once, MICWHO, [], env)
                    for name, (env, _) in servers.items()}
            # A frozen server takes 5 s a scan: its first failure line must do.
            watched = {name: pool.submit(run_once, MICWHO, ["--watch"], env, timeout=20)
                       for name, (env, _) in servers.items() if name != "frozen"}
            frozen_line = pool.submit(first_error_line, servers["frozen"][0], 10)

            for name, (env, reason) in servers.items():
                with self.subTest(name):
                    diagnostic = b"connect to the sound server failed: %s\n" % reason.encode()
                    result = once[name].result()
                    self.assertEqual((result.status, result.stderr, result.stdout),
                                     (1, [diagnostic], FALLBACK))
                    if name == "frozen":
                        lines = frozen_line.result()
                        failures = 1
                    else:
                        result = watched[name].result()
                        self.assertEqual((result.status, result.stdout), (1, []))
                        lines = result.stderr
                        failures = 5
                        self.assertEqual(lines[-1:], [diagnostic])
                    self.assertEqual(lines[:failures], [
                        b"sound server scan failed (%d/5): %s" % (n, diagnostic)
                        for n in range(1, failures + 1)])


if __name__ == "__main__":
    skip_unless_a_server_runs()
    unittest.main(verbosity=2)
