"""The kernel policies micwho meets on desktops, and the cases in which the
kernel refusing one route, or a client's word about itself, could lead it
astray. First the policy fixtures themselves are checked against what the
kernel says; then each case is run under each policy, and must give the true
answer: for each connection recording the microphone, a process that holds
it (its maker, while it does), and nobody else. (False pid claims under each policy are in
test_live_attribution.py's table, and the routes beyond recording streams in
test_live_routes.py's.)"""

import contextlib
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from live_server import (CAPTURE_STREAM, EMPTY, NATIVE_HANDOFF, OLDER_KERNEL, REFUSE_PIDFD_GETFD,
                         SERVER, LiveTest, Policy, executable_of, first_watch_report, index_of,
                         let_go, micwho_report, pactl, policies, pulse_server_pid, server_env,
                         skip_unless_a_server_runs, stream_ends)

PIPEWIRE = SERVER == "pipewire"
SYS_PIDFD_GETFD = 438

# What a process of the test's user learns when it copies fd 0 of pid.
PIDFD_GETFD = r"""
import ctypes, errno, os, sys
libc = ctypes.CDLL(None, use_errno=True)
pidfd = os.pidfd_open(int(sys.argv[1]))
fd = libc.syscall(%d, pidfd, 0, 0)
print("copied" if fd >= 0 else errno.errorcode[ctypes.get_errno()])
""" % SYS_PIDFD_GETFD

# Listens on a unix socket, takes the one descriptor sent over it, and runs
# sleep holding it: a process unrelated to the one that sends it.
RECEIVER = r"""
import os, socket, sys
listener = socket.socket(socket.AF_UNIX)
listener.bind(sys.argv[1])
listener.listen(1)
print("listening", flush=True)
connection, _ = listener.accept()
_, fds, _, _ = socket.recv_fds(connection, 1, 1)
os.set_inheritable(fds[0], True)
os.execvp("sleep", ["sleep", "600"])
"""


# What getsockopt(SO_PEERPIDFD) answers on a connected socket.
PEER_PIDFD = r"""
import errno, socket
SO_PEERPIDFD = 77
ends = socket.socketpair()
try:
    ends[0].getsockopt(socket.SOL_SOCKET, SO_PEERPIDFD)
    print("a pidfd")
except OSError as error:
    print(errno.errorcode[error.errno])
"""


def pidfd_getfd_from(pid, launcher=()):
    return subprocess.run(list(launcher) + [sys.executable, "-c", PIDFD_GETFD, str(pid)],
                          capture_output=True, text=True, timeout=10).stdout.strip()


def wait_until(condition, what, seconds=10):
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError(what)
        time.sleep(0.05)


def runs(pid, program):
    try:
        return os.path.basename(os.readlink("/proc/%d/exe" % pid)) == program
    except OSError:
        return False


class PolicyFixtures(LiveTest):
    """Each fixture does to micwho what the policy it stands for does."""

    def test_the_launcher_refuses_pidfd_getfd_as_yama_does(self):
        sleeper = self.recorders.spawn(["sleep", "60"])
        self.assertEqual(pidfd_getfd_from(sleeper.pid), "copied")
        self.assertEqual(pidfd_getfd_from(sleeper.pid, [REFUSE_PIDFD_GETFD]), "EPERM")
        # The fd table, which Yama leaves alone, stays readable under it.
        listing = subprocess.run([REFUSE_PIDFD_GETFD, "ls", "/proc/%d/fd" % sleeper.pid],
                                 capture_output=True, text=True, timeout=10)
        self.assertEqual((listing.returncode, listing.stderr), (0, ""))

    def test_the_older_kernel_launcher_answers_so_peerpidfd_as_they_do(self):
        def answer(*launcher):
            return subprocess.run(list(launcher) + [sys.executable, "-c", PEER_PIDFD],
                                  capture_output=True, text=True, timeout=10).stdout.strip()

        self.assertEqual(answer(), "a pidfd")
        self.assertEqual(answer(OLDER_KERNEL, "before-6.5"), "ENOPROTOOPT")
        self.assertEqual(answer(OLDER_KERNEL, "reaped-peers"), "ESRCH")
        self.assertEqual(answer(OLDER_KERNEL, "before-5.3"), "ENOPROTOOPT")
        pidfd_open = ("import errno, os\ntry:\n    os.pidfd_open(os.getpid())\n"
                      "    print('a pidfd')\nexcept OSError as error:\n"
                      "    print(errno.errorcode[error.errno])\n")
        self.assertEqual(subprocess.run([OLDER_KERNEL, "before-5.3", sys.executable, "-c",
                                         pidfd_open], capture_output=True, text=True,
                                        timeout=10).stdout.strip(), "ENOSYS")

    def test_the_uninspectable_server_hides_its_fd_table_from_its_own_user(self):
        fixture_server = pulse_server_pid()
        with Policy("uninspectable server"):
            server = pulse_server_pid()
            self.assertIn("Server Name", pactl("info"))
        self.assertNotEqual(server, fixture_server)
        self.assertEqual(os.stat("/proc/%d" % server).st_uid, os.getuid())
        with self.assertRaises(PermissionError):
            os.listdir("/proc/%d/fd" % server)
        self.assertEqual(pidfd_getfd_from(server), "EPERM")
        # The fixture's own server stays open to its user.
        self.assertTrue(os.listdir("/proc/%d/fd" % fixture_server))
        self.assertEqual(pidfd_getfd_from(fixture_server), "copied")

    def test_micwho_over_tcp_is_given_the_tcp_server(self):
        with Policy("micwho over tcp") as policy:
            _, env = policy.micwho()
            info = subprocess.run(["pactl", "info"], env=env, capture_output=True, text=True,
                                  timeout=30).stdout
        self.assertIn("Server String: " + env["PULSE_SERVER"], info)
        self.assertTrue(env["PULSE_SERVER"].startswith("tcp:127.0.0.1:"))


class TrueAnswers(LiveTest):
    def setUp(self):
        super().setUp()
        self.folder = tempfile.mkdtemp(prefix="micwho-policies-")
        os.chmod(self.folder, 0o755)
        self.addCleanup(shutil.rmtree, self.folder, ignore_errors=True)

    def spawn(self, done, command, stdout=subprocess.DEVNULL, **env):
        process = self.recorders.spawn(command, env, stdout=stdout)
        done.callback(self.stop, process)
        return process

    def stop(self, process):
        if process in self.recorders.processes:
            self.recorders.stop(process)
        if process.stdout:
            process.stdout.close()

    def assert_reported(self, policy, *pids):
        """micwho names exactly these processes, each as /proc knows it, and
        a watch's first line says the same."""
        report = micwho_report(policy)
        self.assertEqual(sorted(p["pid"] for p in report["processes"]), sorted(pids), report)
        self.assertTrue(report["micActive"], report)
        for record in report["processes"]:
            self.assertEqual(record.get("executable"), executable_of(record["pid"]), report)
        self.assertEqual(first_watch_report(policy), report)

    def client_config(self, properties):
        """An XDG_CONFIG_HOME in which every PipeWire client says these
        properties of itself."""
        config = tempfile.mkdtemp(dir=self.folder)
        os.chmod(config, 0o755)
        for name in ("client.conf.d", "client-rt.conf.d"):
            os.makedirs(os.path.join(config, "pipewire", name))
            with open(os.path.join(config, "pipewire", name, "claim.conf"), "w") as drop_in:
                drop_in.write("context.properties = { %s }\n" % properties)
        return config

    def wait_growing(self, path):
        def grows():
            if not os.path.exists(path):
                return False
            size = os.path.getsize(path)
            time.sleep(0.2)
            return os.path.getsize(path) > size > 0
        wait_until(grows, "nothing was written to " + path)

    def recording_from(self, source):
        wait_until(lambda: index_of("sources", source) in stream_ends("source-outputs"),
                   "nothing records from " + source)

    # The cases, each run under a policy with an ExitStack that undoes it.

    def passed_to_an_unrelated_process(self, policy, done):
        path = os.path.join(tempfile.mkdtemp(dir=self.folder), "receiver")
        receiver = self.spawn(done, [sys.executable, "-c", RECEIVER, path],
                              stdout=subprocess.PIPE)
        self.assertEqual(receiver.stdout.readline(), b"listening\n")
        recorder = self.recorders.start([CAPTURE_STREAM, "pass", "testmic", path])
        done.callback(self.stop, recorder)
        wait_until(lambda: runs(receiver.pid, "sleep"), "the receiver took nothing")
        with self.subTest(stage="while its maker holds it too"):
            self.assert_reported(policy, recorder.pid)
        let_go(recorder, receiver.pid)
        self.assert_reported(policy, receiver.pid)

    def virtual_mic_of_desktop_audio(self, policy, done):
        self.load_module("module-remap-source", "master=testout.monitor",
                         "source_name=desktop", until=done)
        recorder = self.spawn(done, ["parecord", "--client-name=desktop audio", "-d", "desktop",
                                     "/dev/null"])
        self.recording_from("desktop")
        with self.subTest(stage="nothing feeds the sink"):
            self.assertEqual(micwho_report(policy), EMPTY)
        self.load_loopback("testmic", "testout", until=done)
        self.assert_reported(policy, recorder.pid)

    def session_manager_claim_on_a_node_fed_by_the_mic(self, policy, done,
                                                       media_class="Audio/Sink"):
        output = os.path.join(self.folder, "claims-session-manager-%d.wav" % time.time_ns())
        recorder = self.spawn(done, [
            "pw-record", "--target", "0", "-P",
            '{ media.class = "%s" node.name = claimsink }' % media_class, output],
            XDG_CONFIG_HOME=self.client_config("wireplumber.daemon = true"))
        for channel in ("FL", "FR"):
            wait_until(lambda: subprocess.run(
                ["pw-link", "testmic:capture_" + channel, "claimsink:playback_" + channel],
                env=server_env(), capture_output=True, timeout=10).returncode == 0,
                "pw-link could not link testmic into claimsink")
        self.wait_growing(output)
        self.assert_reported(policy, recorder.pid)

    def native_recorder_whose_maker_has_gone(self, policy, done):
        handoff = self.spawn(done, [NATIVE_HANDOFF, "testmic"], stdout=subprocess.PIPE)
        line = handoff.stdout.readline().split()
        self.assertEqual(line[:1], [b"ready"], "the recorder did not start")
        self.assert_reported(policy, int(line[1]))

    def daemon_claim_recording_the_mic(self, policy, done):
        output = os.path.join(self.folder, "claims-daemon.wav")
        recorder = self.spawn(done, ["pw-record", "--target", "testmic", output],
                              XDG_CONFIG_HOME=self.client_config("core.daemon = true"))
        self.wait_growing(output)
        self.assert_reported(policy, recorder.pid)

    def test_each_case_gives_the_truth_under_each_policy(self):
        cases = {
            "a connection passed to an unrelated running process: its maker, then the other":
                self.passed_to_an_unrelated_process,
            "a remapped sink monitor, fed by the mic only through a loopback":
                self.virtual_mic_of_desktop_audio,
        }
        if PIPEWIRE:
            cases.update({
                "pw-record claiming to be the session manager, its sink linked from the mic":
                    self.session_manager_claim_on_a_node_fed_by_the_mic,
                "the same, its node one that no pulse list shows":
                    lambda policy, done: self.session_manager_claim_on_a_node_fed_by_the_mic(
                        policy, done, "Audio/Sink/Internal"),
                "a native recorder whose connecting process has gone: the child holding it":
                    self.native_recorder_whose_maker_has_gone,
                "pw-record claiming to be the daemon, recording the mic":
                    self.daemon_claim_recording_the_mic,
            })
        for policy in policies():
            for case, run in cases.items():
                with self.subTest(policy=str(policy), case=case), policy, \
                        contextlib.ExitStack() as done:
                    run(policy, done)


if __name__ == "__main__":
    skip_unless_a_server_runs()
    unittest.main(verbosity=2)
