"""Without XDG_RUNTIME_DIR, micwho writes nothing on its way to the server.

libpulse would make a config folder in the home, a folder in the temporary
folder and a link between them when no server made them before. micwho runs
here, as an ordinary user, with a home and a temporary folder of its own,
which must hold exactly what they held before it ran: with no server to
reach (the home writable or not), and with a server that, started without
XDG_RUNTIME_DIR itself, made them and listens there.
"""

import glob
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "process"))
from micwho_process import report_lines, run_once  # noqa: E402

MICWHO = os.environ.get("MICWHO_BINARY", "")
EMPTY = {"micActive": False, "processes": []}


def listing(folder):
    """Every path under folder, hidden ones too, and whether it is a link."""
    paths = []
    for parent, folders, files in os.walk(folder):
        paths += [os.path.join(parent, name) for name in folders + files]
    return sorted((path, os.path.islink(path)) for path in paths)


class RuntimeFolder(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.folder)
        self.env = {"PATH": os.environ["PATH"], "HOME": os.path.join(self.folder, "home"),
                    "TMPDIR": os.path.join(self.folder, "tmp")}
        os.mkdir(self.env["HOME"])
        os.mkdir(self.env["TMPDIR"])
        for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
            if name in os.environ:
                self.env[name] = os.environ[name]

    def test_no_server_to_reach_the_usual_failure_and_no_file(self):
        for home_mode in (0o755, 0o555):
            with self.subTest(home_mode=oct(home_mode)):
                os.chmod(self.env["HOME"], home_mode)
                self.addCleanup(os.chmod, self.env["HOME"], 0o755)
                before = listing(self.folder)
                result = run_once(MICWHO, [], self.env)
                self.assertEqual(listing(self.folder), before)
                self.assertEqual(result.status, 1)
                self.assertEqual(len(result.stderr), 1, result.stderr)
                self.assertRegex(result.stderr[0].decode(),
                                 r"\Aconnect to the sound server failed: [A-Z][a-z ]+\n\Z")
                self.assertEqual(report_lines(result.stdout), [EMPTY])

    def test_the_server_that_made_the_runtime_folder_is_reached(self):
        if shutil.which("pulseaudio") is None:
            self.skipTest("pulseaudio is not installed")
        server = subprocess.Popen(
            ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
             "--load=module-native-protocol-unix", "--load=module-null-source"],
            env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL, start_new_session=True)
        self.addCleanup(server.wait)
        self.addCleanup(os.killpg, server.pid, signal.SIGKILL)
        sockets = os.path.join(self.env["HOME"], ".config", "pulse", "*-runtime", "native")
        deadline = time.monotonic() + 10
        while not glob.glob(sockets):
            self.assertLess(time.monotonic(), deadline, "pulseaudio made no socket")
            time.sleep(0.05)
        before = listing(self.folder)
        result = run_once(MICWHO, [], self.env)
        self.assertEqual((result.status, result.stderr), (0, []))
        self.assertEqual(report_lines(result.stdout), [EMPTY])
        self.assertEqual(listing(self.folder), before)


if __name__ == "__main__":
    unittest.main(verbosity=2)
