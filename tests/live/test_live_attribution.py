"""Who records: the process that holds each client's connection, as the kernel
records it, whatever the client says of itself; compared with /proc."""

import os
import shutil
import subprocess
import tempfile
import time
import unittest

from live_server import (MICWHO, RUNTIME, LiveTest, capturing, micwho_report, pactl, record_of,
                         report_lines, run_once, server_env, skip_unless_a_server_runs)


def child_of(process):
    """The one child of a process, such as the recorder that unshare starts."""
    deadline = time.monotonic() + 5
    while time.monotonic() < deadline:
        with open("/proc/%d/task/%d/children" % (process.pid, process.pid)) as children:
            pids = children.read().split()
        if pids:
            return int(pids[0])
        time.sleep(0.02)
    raise AssertionError("no child of %d" % process.pid)


def pulse_server_pid():
    """The pulse server among the processes the fixture started."""
    with open(os.path.join(RUNTIME, "pids")) as pids:
        for pid in pids.read().split():
            with open("/proc/%s/cmdline" % pid, "rb") as cmdline:
                program = os.path.basename(cmdline.read().split(b"\0")[0])
            if program in (b"pulseaudio", b"pipewire-pulse"):
                return int(pid)
    raise AssertionError("no pulse server among the fixture's processes")


def claimed_pids():
    """application.process.id per application.name, as the server lists them."""
    claims = {}
    for block in pactl("list", "clients").split("Client #")[1:]:
        fields = dict(line.strip().split(" = ", 1) for line in block.splitlines()
                      if " = " in line)
        if "application.name" in fields:
            claims[fields["application.name"].strip('"')] = fields.get(
                "application.process.id", "").strip('"')
    return claims


class KernelAttribution(LiveTest):
    def sandboxed(self, name, *unshare):
        """parecord in a pid namespace of its own, where it is pid 1."""
        wrapper = self.recorders.start(
            ["unshare", "--pid", "--fork", "--kill-child", "--mount-proc", *unshare,
             "parecord", "--client-name=" + name, "-d", "testmic", "/dev/null"])
        return child_of(wrapper)

    def test_a_false_claim_leads_to_the_recorder(self):
        sleeper = self.recorders.spawn(["sleep", "60"])
        gone = subprocess.Popen(["true"])
        gone.wait()
        claims = {"not a number": "abc", "another process": str(sleeper.pid),
                  "a process that has exited": str(gone.pid), "zero": "0", "negative": "-1",
                  "the pulse server": str(pulse_server_pid())}
        for what, claim in claims.items():
            with self.subTest(claim=what):
                recorder = self.recorders.parecord(
                    "--client-name=claims " + what, "-d", "testmic",
                    extra_env={"PULSE_PROP": "application.process.id='%s'" % claim})
                self.assertEqual(claimed_pids()["claims " + what], claim)
                self.assertEqual(micwho_report(),
                                 capturing(record_of(recorder.pid, "claims " + what)))
                self.recorders.stop(recorder)

    def test_a_sandboxed_recorder_is_reported_with_the_pid_micwho_sees(self):
        pid = self.sandboxed("sandboxed")
        self.assertEqual(claimed_pids()["sandboxed"], "1")
        self.assertEqual(micwho_report(), capturing(record_of(pid, "sandboxed")))

    def test_two_sandboxes_claiming_the_same_pid_are_two_processes(self):
        first = self.sandboxed("first sandbox")
        second = self.sandboxed("second sandbox")
        self.assertEqual(micwho_report(), capturing(record_of(first, "first sandbox"),
                                                    record_of(second, "second sandbox")))

    def test_a_sandbox_gives_the_bundle_id_of_its_application(self):
        # A root of its own with Flatpak's file at its top, as Flatpak builds one.
        root = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, root)
        for folder in ("usr", "etc", "dev", "proc", "tmp", "run/audio"):
            os.makedirs(os.path.join(root, folder))
        for link in ("bin", "lib", "lib64"):
            os.symlink("usr/" + link, os.path.join(root, link))
        with open(os.path.join(root, ".flatpak-info"), "w") as info:
            info.write("[Application]\nname=org.example.FlatRecorder\n"
                       "runtime=runtime/org.example.Platform/x86_64/1\n")
        script = (
            "mount --make-rprivate / && mount --rbind /usr {r}/usr && mount --bind /etc {r}/etc"
            " && mount --bind /dev {r}/dev && mount --bind {runtime} {r}/run/audio"
            " && mount -t proc proc {r}/proc && exec chroot {r} env XDG_RUNTIME_DIR=/run/audio"
            " HOME=/tmp parecord --client-name=flat -d testmic /dev/null").format(
                r=root, runtime=RUNTIME)
        wrapper = self.recorders.start(["unshare", "--mount", "--pid", "--fork", "--kill-child",
                                        "sh", "-c", script])
        pid = child_of(wrapper)
        self.assertEqual(micwho_report(), capturing(
            record_of(pid, "flat", bundleId="org.example.FlatRecorder")))

    def test_a_recorder_micwho_may_not_inspect_still_counts(self):
        recorder = self.recorders.parecord("--client-name=private", "-d", "testmic")
        # micwho runs as nobody, who may reach the server but not the root
        # recorder's /proc entries. Root's sound clients tighten the folders
        # again, so they are opened only now.
        folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, folder)
        os.chmod(folder, 0o755)
        micwho = os.path.join(folder, "micwho")
        shutil.copy(MICWHO, micwho)
        for path in (RUNTIME, os.path.join(RUNTIME, "pulse")):
            os.chmod(path, 0o711)
        result = run_once("/usr/bin/setpriv", [
            "--reuid=nobody", "--regid=nogroup", "--clear-groups", "env", "-i",
            "PULSE_SERVER=unix:" + os.path.join(RUNTIME, "pulse", "native"), "HOME=/nonexistent",
            micwho])
        self.assertEqual((result.status, result.stderr), (0, []))
        self.assertEqual(report_lines(result.stdout), [capturing(
            {"appName": "private", "pid": recorder.pid})])


if __name__ == "__main__":
    skip_unless_a_server_runs()
    unittest.main(verbosity=2)
