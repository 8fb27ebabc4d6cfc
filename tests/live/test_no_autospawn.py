"""micwho never starts a sound server of its own.

libpulse starts ("autospawns") a server for a client that allows it when none
answers and the user's client configuration asks for it, but never for root;
so micwho runs here as an unprivileged user, with a configuration whose server
program only leaves a marker file behind, and no server to reach.
"""

import os
import pwd
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "process"))
from micwho_process import run_once  # noqa: E402

MICWHO = os.environ.get("MICWHO_BINARY", "")
EMPTY = b'{"micActive":false,"processes":[]}'


class NoAutospawn(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.folder)
        os.chmod(self.folder, 0o755)
        self.home = os.path.join(self.folder, "home")
        self.runtime = os.path.join(self.folder, "runtime")
        os.mkdir(self.home)
        os.mkdir(self.runtime, 0o700)
        self.marker = os.path.join(self.home, "server-started")
        daemon = os.path.join(self.folder, "daemon")
        with open(daemon, "w") as handle:
            handle.write("#!/bin/sh\ntouch '%s'\nexit 1\n" % self.marker)
        os.chmod(daemon, 0o755)
        config = os.path.join(self.folder, "client.conf")
        with open(config, "w") as handle:
            handle.write("autospawn = yes\ndaemon-binary = %s\n" % daemon)
        # A copy the unprivileged user can reach wherever the build is.
        self.micwho = os.path.join(self.folder, "micwho")
        shutil.copy(MICWHO, self.micwho)
        os.chmod(self.micwho, 0o755)

        self.prefix = []
        if os.getuid() == 0:
            nobody = pwd.getpwnam("nobody")
            for path in (self.home, self.runtime):
                os.chown(path, nobody.pw_uid, nobody.pw_gid)
            self.prefix = [shutil.which("setpriv"), "--reuid=%d" % nobody.pw_uid,
                           "--regid=%d" % nobody.pw_gid, "--clear-groups"]
        self.env = {"PATH": os.environ["PATH"], "HOME": self.home,
                    "XDG_RUNTIME_DIR": self.runtime, "PULSE_CLIENTCONFIG": config}
        for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
            if name in os.environ:
                self.env[name] = os.environ[name]

    def run_unprivileged(self, command):
        if self.prefix:
            return run_once(self.prefix[0], self.prefix[1:] + command, self.env)
        return run_once(command[0], command[1:], self.env)

    def test_an_unreachable_server_is_not_started(self):
        result = self.run_unprivileged([self.micwho])
        self.assertFalse(os.path.exists(self.marker), "micwho started a sound server")
        self.assertEqual(result.status, 1)
        self.assertEqual(result.stderr, [b"connect to the sound server failed: Connection refused\n"])
        self.assertEqual(result.stdout, [EMPTY, b"\n"])

        # The same setting makes a client that allows it start the server.
        self.run_unprivileged(["pactl", "info"])
        self.assertTrue(os.path.exists(self.marker),
                        "pactl started no server here: this check could not tell")


if __name__ == "__main__":
    unittest.main(verbosity=2)
