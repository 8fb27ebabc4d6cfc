"""The sound servers started side by side, as root, for an ordinary user that
does not exist yet, as the first test run on a new machine starts them, and
again for the user that run made: each start finds the user whole (one of
them made it, the other waited), each server serves that user, and the home
is the user's. A user found half made fails a start with one line that says
why, and leaves no runtime folder behind.

MICWHO_FRESH_USER names the user, whom the tests remove before and after;
MICWHO_FRESH_RUNTIME is the start of the servers' runtime folders."""

import os
import pwd
import shutil
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOUND_SERVER = os.path.join(HERE, "..", "..", "scripts", "sound-server")
USER = os.environ.get("MICWHO_FRESH_USER", "")
RUNTIME = os.environ.get("MICWHO_FRESH_RUNTIME", "")
# What pactl says each server is.
SERVERS = {"pulseaudio": "pulseaudio", "pipewire": "PulseAudio (on PipeWire "}


def runtime(server):
    return RUNTIME + "-" + server


def sound_server(*arguments):
    return subprocess.Popen([SOUND_SERVER] + list(arguments), stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)


def remove_user():
    """userdel -r leaves a home that is not the user's, which a new user of
    the name would be given."""
    try:
        home = pwd.getpwnam(USER).pw_dir
    except KeyError:
        defaults = subprocess.run(["useradd", "-D"], capture_output=True, text=True,
                                  check=True).stdout
        base = next(line.split("=", 1)[1] for line in defaults.splitlines()
                    if line.startswith("HOME="))
        home = os.path.join(base, USER)
    else:
        # The servers' last processes may still be on their way out, and
        # userdel leaves a user whose processes run (its status 8).
        for _ in range(50):
            removed = subprocess.run(["userdel", "-r", USER], capture_output=True, text=True)
            if removed.returncode != 8:
                break
            time.sleep(0.1)
        if USER in (account.pw_name for account in pwd.getpwall()):
            raise AssertionError("userdel -r %s: %s" % (USER, removed.stderr))
    shutil.rmtree(home, ignore_errors=True)


class FreshUser(unittest.TestCase):
    def setUp(self):
        for server in SERVERS:
            self.stop(server)
        remove_user()
        self.addCleanup(remove_user)
        for server in SERVERS:
            self.addCleanup(self.stop, server)

    def stop(self, server):
        stopped = sound_server("stop", runtime(server))
        self.assertEqual(stopped.communicate(timeout=60)[1], "")

    def test_servers_started_side_by_side_serve_the_user_in_its_own_home(self):
        for run in ("a user that does not exist yet", "the user an earlier run made"):
            with self.subTest(run):
                self.start_side_by_side_and_check()
                for server in SERVERS:
                    self.stop(server)

    def start_side_by_side_and_check(self):
        starts = {server: sound_server("start", server, runtime(server), USER)
                  for server in SERVERS}
        told = {server: start.communicate(timeout=120)[1] for server, start in starts.items()}
        for server, stderr in told.items():
            self.assertEqual(starts[server].returncode, 0, "%s: %s" % (server, stderr))
            if os.path.exists(os.path.join(runtime(server), "unavailable")):
                self.skipTest(stderr)
        account = pwd.getpwnam(USER)
        home = os.stat(account.pw_dir)
        self.assertEqual((home.st_uid, home.st_gid), (account.pw_uid, account.pw_gid))
        for server, name in SERVERS.items():
            self.assertEqual(os.stat(runtime(server)).st_uid, account.pw_uid)
            info = subprocess.run(
                ["setpriv", "--reuid=%d" % account.pw_uid, "--regid=%d" % account.pw_gid,
                 "--init-groups", "pactl", "info"],
                env={"PATH": os.environ["PATH"], "HOME": account.pw_dir,
                     "XDG_RUNTIME_DIR": runtime(server)},
                capture_output=True, text=True, timeout=30)
            self.assertEqual(info.returncode, 0, "%s: %s" % (server, info.stderr))
            self.assertIn("\nServer Name: " + name, "\n" + info.stdout, server)

    def test_a_half_made_user_fails_a_start_in_one_line(self):
        nobody = pwd.getpwnam("nobody")
        half_made = {
            "its home missing": (shutil.rmtree, "does not exist"),
            "its home another uid's": (
                lambda home: os.chown(home, nobody.pw_uid, nobody.pw_gid),
                "belongs to uid %d" % nobody.pw_uid),
        }
        for case, (unmake, told) in half_made.items():
            with self.subTest(case):
                remove_user()
                subprocess.run(["useradd", "--create-home", "--shell", "/usr/sbin/nologin", USER],
                               capture_output=True, check=True)
                home = pwd.getpwnam(USER).pw_dir
                unmake(home)
                start = sound_server("start", "pulseaudio", runtime("pulseaudio"), USER)
                stderr = start.communicate(timeout=120)[1]
                self.assertNotEqual(start.returncode, 0)
                self.assertEqual(len(stderr.splitlines()), 1, stderr)
                self.assertIn("the user %s is half made: its home %s %s" % (USER, home, told),
                              stderr)
                self.assertFalse(os.path.exists(runtime("pulseaudio")))


if __name__ == "__main__":
    if os.getuid() != 0:
        print("SKIPPED: making users needs root")
        sys.exit(77)
    unittest.main(verbosity=2)
