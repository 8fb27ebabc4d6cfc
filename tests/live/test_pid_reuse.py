"""A native PipeWire recorder whose connecting process handed the connection
to its child and exited, and whose pid an unrelated process of the same user
then took: the child that holds the connection is reported, never the
process that now wears the pid the daemon recorded. Under each kernel
policy, with micwho and every client run as the desktop's ordinary user.

Only the pid needs root: the daemon knows its clients by their pids in its
own pid namespace, and an ordinary user can choose a pid (clone3's set_tid,
or ns_last_pid) only in a namespace of their own, below it. Waiting for the
kernel to come round to the pid would take up to pid_max forks (4194304 on
systemd's machines)."""

import os
import pwd
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

# The desktop user runs these binaries, wherever the build lives.
BINARIES = tempfile.mkdtemp(prefix="micwho-pid-reuse-")
os.chmod(BINARIES, 0o755)
for name in ("MICWHO_BINARY", "MICWHO_NATIVE_HANDOFF", "MICWHO_REFUSE_PIDFD_GETFD",
             "MICWHO_OLDER_KERNEL"):
    if os.environ.get(name):
        os.environ[name] = shutil.copy(os.environ[name], BINARIES)

from live_server import (DESKTOP_USER, NATIVE_HANDOFF, SERVER, LiveTest, Policy,  # noqa: E402
                         policies, report_lines, run_once, server_env, skip_unless_a_server_runs)

REUSE_PID = os.environ.get("MICWHO_REUSE_PID", "")


def as_desktop_user(command, env):
    """The command as the desktop user, who finds the server through the
    runtime folder as on a desktop, unless the policy names one."""
    account = pwd.getpwnam(DESKTOP_USER)
    env = dict(env, HOME=account.pw_dir, USER=DESKTOP_USER)
    if env.get("PULSE_SERVER", "").startswith("unix:"):
        del env["PULSE_SERVER"]
    return ["setpriv", "--reuid=%d" % account.pw_uid, "--regid=%d" % account.pw_gid,
            "--init-groups"] + command, env


def owner_and_program(pid):
    with open("/proc/%d/status" % pid) as status:
        uid = next(int(line.split()[1]) for line in status if line.startswith("Uid:"))
    return pwd.getpwuid(uid).pw_name, os.path.basename(os.readlink("/proc/%d/exe" % pid))


class ReusedPid(LiveTest):
    def test_the_holder_is_named_never_the_new_owner_of_the_pid(self):
        # Here the maker has been reaped: kernels 6.5 to 6.15 tell so only by
        # ESRCH, where a pidfd tells newer ones.
        for policy in policies() + [Policy("kernel 6.5 to 6.15, peers reaped")]:
            with self.subTest(policy=str(policy)), policy:
                self.holder_is_named(policy)

    def holder_is_named(self, policy):
        # In this process's group and session: a pid that still names a
        # group or a session is not free.
        command, env = as_desktop_user([NATIVE_HANDOFF, "testmic"], server_env())
        handoff = subprocess.Popen(command, env=env, stdout=subprocess.PIPE,
                                   stdin=subprocess.DEVNULL)
        self.addCleanup(handoff.stdout.close)
        line = handoff.stdout.readline().split()
        self.assertEqual(line[:1], [b"ready"], "the recorder did not start")
        holder = int(line[1])
        # The process that connected has handed the connection on and ends;
        # once reaped, its pid is free.
        self.assertEqual(handoff.wait(timeout=10), 0)
        command, env = as_desktop_user(["sleep", "600"], server_env())
        impostor = subprocess.Popen([REUSE_PID, str(handoff.pid)] + command, env=env,
                                    stdin=subprocess.DEVNULL, start_new_session=True)
        self.recorders.processes.append(impostor)
        try:
            self.wait_for_owner(handoff.pid, impostor)
            micwho, env = as_desktop_user(*policy.micwho())
            result = run_once(micwho[0], micwho[1:], env)
            self.assertEqual((result.status, result.stderr), (0, []))
            [report] = report_lines(result.stdout)
            self.assertEqual([p["pid"] for p in report["processes"]], [holder], report)
            self.assertTrue(report["micActive"])
        finally:
            os.killpg(impostor.pid, signal.SIGKILL)
            impostor.wait(timeout=10)
            self.recorders.processes.remove(impostor)
            try:
                os.kill(holder, signal.SIGKILL)
            except ProcessLookupError:
                pass

    def wait_for_owner(self, pid, impostor):
        """Until the pid runs sleep as the desktop user."""
        for _ in range(100):
            try:
                if owner_and_program(pid) == (DESKTOP_USER, "sleep"):
                    return
            except (OSError, StopIteration):
                pass
            if impostor.poll() is not None:
                self.fail("the pid %d could not be taken over" % pid)
            time.sleep(0.05)
        self.fail("pid %d never ran sleep" % pid)


if __name__ == "__main__":
    skip_unless_a_server_runs()
    if os.getuid() != 0 or not DESKTOP_USER:
        print("SKIPPED: recycling a pid needs root")
        sys.exit(77)
    if SERVER != "pipewire":
        print("SKIPPED: a native client of PipeWire's own protocol")
        sys.exit(77)
    try:
        unittest.main(verbosity=2)
    finally:
        shutil.rmtree(BINARIES, ignore_errors=True)
