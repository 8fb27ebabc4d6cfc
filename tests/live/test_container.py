"""micwho in a container that root starts for the desktop's user: a pid
namespace of its own (with the network shared, and not), in the system's own
user namespace, the sound server outside. The same table as for the
sandboxes a user makes (test_live_sandbox.py)."""

import os
import unittest

from live_server import RUNTIME, skip_unless_a_server_runs
import test_live_sandbox as sandbox

USER = os.environ.get("MICWHO_DESKTOP_USER", "")


def as_user(unshare):
    """The container, its command run as the desktop user."""
    def wrap(command, folder):
        return sandbox.container(unshare, [
            "setpriv", "--reuid=" + USER, "--regid=" + USER, "--init-groups", "env", "-i",
            "PATH=/usr/bin:/bin", "HOME=/nonexistent", "XDG_RUNTIME_DIR=" + RUNTIME,
            "PULSE_SERVER=" + sandbox.OUR_SERVER] + command, folder)
    return wrap


class MicwhoInAContainer(sandbox.MicwhoInASandbox):
    sandboxes = {
        "a pid namespace alone": as_user([]),
        "pid and network namespaces": as_user(["--net"]),
    }

    def setUp(self):
        super().setUp()
        if os.getuid() != 0 or not USER:
            self.skipTest("needs root and a desktop user")


if __name__ == "__main__":
    skip_unless_a_server_runs()
    unittest.main(verbosity=2)
