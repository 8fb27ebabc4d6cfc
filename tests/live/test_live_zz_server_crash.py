"""A pulse server that crashes fails the case it crashed in, and only that
one: the cases after it run against a fresh server. Last by name, as it
restarts the server under the other tests' feet."""

import os
import re
import subprocess
import sys
import tempfile
import textwrap
import unittest

from live_server import HERE, LiveTest, skip_unless_a_server_runs

# Four cases run by unittest in a process of their own: the pulse server
# crashes during the first, and again between the third and the fourth.
CASES = textwrap.dedent('''
    import os, signal, subprocess, time, unittest
    from live_server import LiveTest, dead_server, pactl, pulse_server_pid

    class Crashes(LiveTest):
        def setUp(self):
            if self._testMethodName == "test_d_a_crash_before_it_is_no_fault_of_its_own":
                deadline = time.monotonic() + 10
                while not dead_server() and time.monotonic() < deadline:
                    time.sleep(0.05)
            super().setUp()

        def test_a_the_server_crashes_during_it(self):
            os.kill(pulse_server_pid(), signal.SIGSEGV)
            time.sleep(0.5)

        def test_b_a_fresh_server_serves_the_next(self):
            self.recorders.parecord()
            pactl("info")

        def test_c_the_server_crashes_just_after_it(self):
            pactl("info")
            subprocess.run(["sh", "-c", "(sleep 0.5; kill -SEGV %d) &" % pulse_server_pid()])

        def test_d_a_crash_before_it_is_no_fault_of_its_own(self):
            self.recorders.parecord()
            pactl("info")

    unittest.main(verbosity=2)
''')


class ServerCrash(LiveTest):
    def test_a_crash_fails_its_own_case_and_the_next_run_on_a_fresh_server(self):
        with tempfile.TemporaryDirectory() as folder:
            program = os.path.join(folder, "crashes.py")
            with open(program, "w") as out:
                out.write(CASES)
            run = subprocess.run([sys.executable, program], capture_output=True, text=True,
                                 timeout=240, env=dict(os.environ, PYTHONPATH=HERE))
        outcomes = dict(re.findall(r"^(test_\w+) \(.*\) \.\.\. (\w+)$", run.stderr, re.M))
        self.assertEqual(outcomes, {
            "test_a_the_server_crashes_during_it": "FAIL",
            "test_b_a_fresh_server_serves_the_next": "ok",
            "test_c_the_server_crashes_just_after_it": "ok",
            "test_d_a_crash_before_it_is_no_fault_of_its_own": "ok",
        }, run.stderr)
        self.assertIn("the sound server died during this case: its process", run.stderr)
        # The crash after the third case is not hidden: the run fails, naming it.
        self.assertRegex(run.stderr, r"the sound server died after \S*"
                                     r"test_c_the_server_crashes_just_after_it: its process")
        self.assertNotEqual(run.returncode, 0)


if __name__ == "__main__":
    skip_unless_a_server_runs()
    unittest.main(verbosity=2)
