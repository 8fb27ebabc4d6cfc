"""What micwho, run as the desktop's ordinary user, reports of a recorder that
belongs to another user (root here), whose /proc entries it may not read: the
kernel's record of the connection still names the recorder."""

import os
import shutil
import subprocess
import tempfile
import unittest

from live_server import (MICWHO, RUNTIME, LiveTest, capturing, report_lines, run_once,
                         skip_unless_a_server_runs)

USER = os.environ.get("MICWHO_DESKTOP_USER", "")


class AnotherUsersRecorder(LiveTest):
    def setUp(self):
        super().setUp()
        if os.getuid() != 0 or not USER:
            self.skipTest("needs root and a desktop user")

    def test_is_reported_with_the_pid_the_kernel_recorded(self):
        recorder = self.recorders.parecord("--client-name=private", "-d", "testmic",
                                           extra_env={"PULSE_PROP": "application.process.id='1'"})
        folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, folder)
        os.chmod(folder, 0o755)
        micwho = shutil.copy(MICWHO, folder)
        result = run_once("/usr/bin/setpriv", [
            "--reuid=" + USER, "--regid=" + USER, "--init-groups", "env", "-i",
            "XDG_RUNTIME_DIR=" + RUNTIME, "HOME=/nonexistent", micwho])
        self.assertEqual((result.status, result.stderr), (0, []))
        self.assertEqual(report_lines(result.stdout), [capturing(
            {"appName": "private", "pid": recorder.pid})])


if __name__ == "__main__":
    skip_unless_a_server_runs()
    unittest.main(verbosity=2)
