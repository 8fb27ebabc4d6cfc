"""The demo, benchmark and sound-server scripts, run against stand-ins for
what they start (build tools, sound servers, recorders) wherever the real
thing is not what is being checked."""

import os
import shutil
import stat
import subprocess
import tempfile
import time
import unittest

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
SOUND_SERVER = os.path.join(SOURCE, "scripts", "sound-server")
DEBIAN13 = os.path.join(SOURCE, "tests", "live", "debian13")


def write_executable(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as handle:
        handle.write("#!/usr/bin/env bash\n" + text)
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)


def is_running(pid):
    """Alive and not a zombie waiting for its parent."""
    try:
        with open("/proc/%d/stat" % pid) as handle:
            return handle.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


class ScriptTree:
    """A copy of some of the repository's scripts in a folder of its own, with
    stand-ins for the others and for the commands on PATH."""

    def __init__(self, test, *scripts):
        self.root = tempfile.mkdtemp()
        test.addCleanup(shutil.rmtree, self.root)
        for script in scripts:
            os.makedirs(os.path.dirname(self.path(script)), exist_ok=True)
            shutil.copy2(os.path.join(SOURCE, script), self.path(script))
        self.bin = self.path("stand-ins")
        self.env = dict(os.environ, PATH=self.bin + ":" + os.environ["PATH"])
        self.env.pop("MICWHO_SOUND_SERVER_RUNTIME", None)

    def path(self, name):
        return os.path.join(self.root, name)

    def stand_in(self, name, text, on_path=False):
        write_executable(os.path.join(self.bin, name) if on_path else self.path(name), text)

    def run(self, script, *arguments, from_root=False):
        """Runs the script from its own folder, as `cd scripts && ./demo` would,
        or from the root of the tree."""
        folder, name = os.path.split(self.path(script))
        command = script if from_root else "./" + name
        return subprocess.run([command] + list(arguments), cwd=self.root if from_root else folder,
                              env=self.env, stdin=subprocess.DEVNULL, capture_output=True,
                              text=True, timeout=20)


class ScriptsRunFromTheirOwnFolder(unittest.TestCase):
    def test_each_hands_the_sound_server_wrapper_a_command_that_names_itself(self):
        cases = {
            "scripts/demo": [],
            "bench/oneshot_vs_pactl": ["/bin/true", "1"],
            "bench/watch_cost": ["/bin/true", "1"],
        }
        for script, arguments in cases.items():
            with self.subTest(script=script):
                tree = ScriptTree(self, script)
                # The wrapper notes where it runs and what it was asked to run.
                tree.stand_in("scripts/with-sound-server",
                              'printf "%s\\n" "$PWD" "$@" >"$0.called"\n')
                tree.stand_in("scripts/install-dependencies", "")
                tree.stand_in("cmake", "", on_path=True)
                tree.stand_in("pactl", "exit 1\n", on_path=True)
                result = tree.run(script, *arguments)
                self.assertEqual(result.returncode, 0, result.stderr)
                with open(tree.path("scripts/with-sound-server.called")) as handle:
                    cwd, kind, command = handle.read().splitlines()[:3]
                self.assertEqual(kind, "pulseaudio")
                rerun = os.path.join(cwd, command)
                self.assertTrue(os.path.exists(rerun) and os.path.samefile(rerun, tree.path(script)),
                                command)


class WatchCost(unittest.TestCase):
    def test_ends_its_own_recorder_and_nobody_elses(self):
        tree = ScriptTree(self, "bench/watch_cost")
        tree.stand_in("scripts/with-sound-server",
                      'kind=$1; shift; MICWHO_SOUND_SERVER_RUNTIME=%s exec "$@"\n' % tree.root)
        recorders = tree.path("recorders")
        tree.stand_in("parecord", 'echo $$ >>%s; exec sleep 60 >/dev/null 2>&1\n' % recorders,
                      on_path=True)
        tree.stand_in("micwho", "exec sleep 60\n")
        # Someone else's recorder, by the name the script's own ones carry.
        bystander = subprocess.Popen(
            ["bash", "-c", 'exec -a "parecord --client-name=watch-cost" sleep 60'])
        self.addCleanup(bystander.wait)
        self.addCleanup(bystander.kill)

        result = tree.run("bench/watch_cost", tree.path("micwho"), "1", from_root=True)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIsNone(bystander.poll())
        with open(recorders) as handle:
            [own] = [int(line) for line in handle]
        deadline = time.monotonic() + 2
        while is_running(own) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertFalse(is_running(own))


class SoundServer(unittest.TestCase):
    def sound_server(self, *arguments):
        env = dict(os.environ, MICWHO_REQUIRE_SOUND_SERVERS="1")
        return subprocess.run([SOUND_SERVER] + list(arguments), env=env, capture_output=True,
                              text=True, timeout=30)

    def test_leaves_a_folder_it_did_not_make_as_it_was(self):
        bystander = subprocess.Popen(["sleep", "60"])
        self.addCleanup(bystander.wait)
        self.addCleanup(bystander.kill)
        with tempfile.TemporaryDirectory() as home:
            # Someone's folder, with a file named like the server's pid list.
            with open(os.path.join(home, "pids"), "w") as handle:
                handle.write("%d\n" % bystander.pid)
            for command in (["stop", home], ["start", "pulseaudio", home]):
                with self.subTest(command=command[0]):
                    result = self.sound_server(*command)
                    self.assertEqual(sorted(os.listdir(home)), ["pids"])
                    self.assertIsNone(bystander.poll())
                    self.assertNotEqual(result.returncode, 0)
                    self.assertIn(home, result.stderr)

    @unittest.skipUnless(shutil.which("pulseaudio"), "pulseaudio is not installed")
    def test_stop_removes_what_start_made(self):
        # A client of a server that is gone leaves its runtime folder and an
        # empty pulse/ in it: start uses that, and stop leaves it empty.
        for leftover in ([], ["pulse"]):
            with self.subTest(leftover=leftover):
                parent = tempfile.mkdtemp()
                self.addCleanup(shutil.rmtree, parent)
                runtime = os.path.join(parent, "runtime")
                for folder in leftover:
                    os.makedirs(os.path.join(runtime, folder))
                started = self.sound_server("start", "pulseaudio", runtime)
                self.addCleanup(self.sound_server, "stop", runtime)
                self.assertEqual(started.returncode, 0, started.stderr)
                self.assertTrue(os.path.exists(os.path.join(runtime, "pulse", "native")))
                with open(os.path.join(runtime, "pids")) as handle:
                    pids = [int(line) for line in handle]
                self.assertEqual(self.sound_server("stop", runtime).returncode, 0)
                self.assertEqual(os.listdir(parent), ["runtime"] if leftover else [])
                self.assertEqual(os.listdir(runtime) if leftover else [], [])
                self.assertEqual([pid for pid in pids if is_running(pid)], [])


@unittest.skipUnless(os.getuid() == 0, "the Debian 13 system is made as root")
class Debian13System(unittest.TestCase):
    def test_a_system_debootstrap_left_half_made_is_never_used(self):
        tree = ScriptTree(self)
        # It leaves what looks like a system, then fails, as a lost mirror does.
        tree.stand_in("debootstrap", 'mkdir -p "$4/usr/bin" "$4/etc"; touch "$4/etc/debian_version"\n'
                      "exit 1\n", on_path=True)
        cache, state = tree.path("cache"), tree.path("state")
        for require in ("1", "1", "0"):
            env = dict(tree.env, MICWHO_REQUIRE_SOUND_SERVERS=require)
            up = subprocess.run([DEBIAN13, "up", state, cache, "micwho-nobody-yet"], env=env,
                                capture_output=True, text=True, timeout=30)
            self.assertEqual(up.returncode, 0 if require == "0" else 1, up.stderr)
            self.assertIn("debootstrap trixie", up.stderr)
            self.assertEqual([name for name in os.listdir(cache) if name.startswith("debian13-") and
                              "." not in name], [])
        run = subprocess.run([DEBIAN13, "run", state, "true"], env=tree.env, capture_output=True,
                             text=True, timeout=30)
        self.assertEqual(run.returncode, 77)
        self.assertIn("SKIPPED: no Debian 13 system: debootstrap", run.stdout)


if __name__ == "__main__":
    unittest.main()
