"""The example parents in examples/ against a real sound server: each starts
micwho --watch and prints a line when a recorder starts and one when it
stops; once the parent is killed, its micwho ends by itself.

MICWHO_EXAMPLE_CPP names the built C++ example; the rest of the environment
is the live tests' (live_server.py).
"""

import os
import re
import select
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from live_server import MICWHO, Recorders, server_env, skip_unless_a_server_runs  # noqa: E402
from micwho_process import become_subreaper, wait_with_timeout  # noqa: E402

EXAMPLES = os.path.join(HERE, "..", "..", "examples")
PARENTS = {
    "python": [sys.executable, os.path.join(EXAMPLES, "watch_changes.py"), MICWHO],
    "c++": [os.environ.get("MICWHO_EXAMPLE_CPP", ""), MICWHO],
}


class Lines:
    """A child's standard output, line by line, each within a deadline."""

    def __init__(self, stream):
        self.fd = stream.fileno()
        self.pending = b""

    def next(self, timeout=5):
        deadline = time.monotonic() + timeout
        while b"\n" not in self.pending:
            remaining = deadline - time.monotonic()
            if remaining <= 0 or not select.select([self.fd], [], [], remaining)[0]:
                raise AssertionError("no line within %s s; so far %r" % (timeout, self.pending))
            chunk = os.read(self.fd, 4096)
            if not chunk:
                raise AssertionError("output ended; so far %r" % self.pending)
            self.pending += chunk
        line, self.pending = self.pending.split(b"\n", 1)
        return line.decode()


class ExampleParents(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # The micwho that a killed parent leaves is handed to this process.
        become_subreaper()

    def test_each_parent_prints_what_changed_and_leaves_nothing_behind(self):
        for name, command in PARENTS.items():
            with self.subTest(parent=name):
                self.check_parent(command)

    def check_parent(self, command):
        recorders = Recorders(self)
        parent = subprocess.Popen(command, env=server_env(), stdin=subprocess.DEVNULL,
                                  stdout=subprocess.PIPE)
        try:
            lines = Lines(parent.stdout)
            watching = re.fullmatch(r"watching: micwho pid (\d+)", lines.next())
            self.assertIsNotNone(watching)
            recorder = recorders.parecord("--client-name=example", "-d", "testmic")
            self.assertEqual(lines.next(), "started: example (pid %d)" % recorder.pid)
            recorders.stop(recorder)
            self.assertEqual(lines.next(), "stopped: example (pid %d)" % recorder.pid)
        finally:
            parent.kill()
            parent.wait()
            parent.stdout.close()
        self.assertEqual(wait_with_timeout(int(watching.group(1)), 5), 0)


if __name__ == "__main__":
    skip_unless_a_server_runs()
    unittest.main(verbosity=2)
