"""Who records: the process that made or holds each client's connection, as the
kernel records it, whatever the client says of itself; compared with /proc.
Runs as the desktop's ordinary user, against a socket-activated server."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from live_server import (CAPTURE_STREAM, EMPTY, HERE, MICWHO, NATIVE_HANDOFF, RUNTIME, SERVER,
                         LiveTest, capturing, free_tcp_port, hidden_processes, let_go,
                         micwho_report, policies, pulse_server_pid, record_of, report_lines,
                         run_once, server_env, skip_unless_a_server_runs)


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


def descendant_running(process, program):
    """The process below `process` whose executable is `program`."""
    deadline = time.monotonic() + 5
    while time.monotonic() < deadline:
        pending = [process.pid]
        while pending:
            pid = pending.pop()
            try:
                if os.path.basename(os.readlink("/proc/%d/exe" % pid)) == program:
                    return pid
                with open("/proc/%d/task/%d/children" % (pid, pid)) as children:
                    pending.extend(int(child) for child in children.read().split())
            except OSError:
                pass
        time.sleep(0.02)
    raise AssertionError("no %s below %d" % (program, process.pid))


def running(pid):
    """Whether pid runs: neither gone nor a zombie waiting to be reaped."""
    try:
        with open("/proc/%d/stat" % pid) as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] not in ("Z", "X")
    except OSError:
        return False


def claiming(pid):
    return {"PULSE_PROP": "application.process.id='%s'" % pid}


class KernelAttribution(LiveTest):
    def unshared(self, command):
        """A command in user, mount and pid namespaces of its own."""
        return ["unshare", "--user", "--map-root-user", "--mount", "--pid", "--fork",
                "--kill-child", "--mount-proc"] + command

    def test_the_servers_own_loopback_records_nothing(self):
        self.load_loopback("testmic", "testout")
        self.assertEqual(micwho_report(), EMPTY)

    def test_a_false_claim_leads_to_the_recorder(self):
        for policy in policies():
            with self.subTest(policy=str(policy)), policy:
                self.false_claims_lead_to_the_recorder(policy)

    def false_claims_lead_to_the_recorder(self, policy):
        sleeper = self.recorders.spawn(["sleep", "60"])
        gone = subprocess.Popen(["true"])
        gone.wait()
        # Each claim, and the honest recorder it needs beside it, if any.
        claims = {"not a number": lambda: ("abc", None),
                  "another process": lambda: (sleeper.pid, None),
                  "a process that has exited": lambda: (gone.pid, None),
                  "zero": lambda: (0, None), "negative": lambda: (-5, None), "pid 1": lambda: (1, None),
                  "the pulse server": lambda: (pulse_server_pid(), None),
                  "another recorder": self.another_recorder}
        for hidden in (False, True):
            for what, claim_and_other in claims.items():
                with self.subTest(claim=what, hidden=hidden):
                    claim, other = claim_and_other()
                    recorder = self.recorders.start(
                        [CAPTURE_STREAM, "hidden" if hidden else "record", "testmic"],
                        extra_env=claiming(claim))
                    honest = [other] if other else []
                    # Where no maker is on record, every process of the user
                    # that hides its fd table may hold the hidden recorder's
                    # connection, and is reported with it: each that lives
                    # through the report must be in it, and one that comes or
                    # goes meanwhile (a suite running beside this one) may be.
                    def others():
                        listed = hidden_processes() if hidden and policy.refuses_copies else []
                        return {pid for pid in listed if pid != recorder.pid}
                    def living():
                        """The user's processes, by pid."""
                        mine = set()
                        for pid in filter(str.isdigit, os.listdir("/proc")):
                            try:
                                with open("/proc/%s/status" % pid) as status:
                                    uid = next(line for line in status
                                               if line.startswith("Uid:")).split()[1]
                            except (OSError, StopIteration):
                                continue
                            if int(uid) == os.getuid():
                                mine.add(int(pid))
                        return mine
                    alive_before, before = living(), others()
                    report = micwho_report(policy)
                    after, alive_after = others(), living()
                    records = [record_of(p.pid, "capture-stream")
                               for p in honest + ([] if hidden else [recorder])]
                    for process in [recorder] + honest:
                        self.recorders.stop(process)
                    reported = {p["pid"] for p in report["processes"]}
                    expected = {p.pid for p in [recorder] + honest}
                    self.assertLessEqual(expected | (before & after), reported, report)
                    # A process that hid only while micwho looked (one becoming
                    # the user's or ending, beside this suite) came or went.
                    came_or_went = reported - (alive_before & alive_after)
                    self.assertLessEqual(reported - came_or_went, expected | before | after,
                                         report)
                    self.assertTrue(report["micActive"])
                    for record in records:
                        self.assertIn(record, report["processes"])
        self.recorders.stop(sleeper)

    def another_recorder(self):
        """An honest recorder, whose pid the recorder under test claims."""
        other = self.recorders.capture_stream("record")
        return other.pid, other

    def test_a_sandboxed_recorder_is_reported_with_the_pid_micwho_sees(self):
        wrapper = self.recorders.start(self.unshared(
            ["parecord", "--client-name=sandboxed", "-d", "testmic", "/dev/null"]))
        self.assertEqual(micwho_report(), capturing(record_of(child_of(wrapper), "sandboxed")))

    def test_a_connection_handed_to_a_child_is_the_makers_until_it_lets_go(self):
        recorder = self.recorders.start([CAPTURE_STREAM, "handoff", "testmic"])
        child = descendant_running(recorder, "sleep")
        self.assertEqual(micwho_report(), capturing(record_of(recorder.pid, "capture-stream")))
        let_go(recorder, child)
        self.assertEqual(micwho_report(), capturing(record_of(child, "sleep")))

    @unittest.skipUnless(SERVER == "pipewire", "a native client of PipeWire's own protocol")
    def test_a_native_recorder_whose_connecting_process_has_gone(self):
        handoff = self.recorders.spawn([NATIVE_HANDOFF, "testmic"], stdout=subprocess.PIPE)
        self.addCleanup(handoff.stdout.close)
        line = handoff.stdout.readline().split()
        self.assertEqual(line[:1], [b"ready"], "the recorder did not start")
        recorder = int(line[1])
        self.assertEqual(micwho_report(), capturing(record_of(recorder, "native-handoff")))

    def tcp_listener(self):
        port = free_tcp_port()
        self.load_module("module-native-protocol-tcp", "port=%d" % port,
                         "auth-ip-acl=127.0.0.1", "auth-anonymous=1")
        return {"PULSE_SERVER": "tcp:127.0.0.1:%d" % port}

    def test_a_recorder_over_tcp_claiming_nothing_true(self):
        tcp = self.tcp_listener()
        idle = self.recorders.spawn(["pactl", "subscribe"], extra_env=tcp)
        recorder = self.recorders.parecord("--client-name=over tcp", "-d", "testmic",
                                           extra_env=dict(tcp, **claiming(0)))
        self.assertIsNone(idle.poll())
        self.assertEqual(micwho_report(), capturing(record_of(recorder.pid, "over tcp")))

    def test_a_recorder_claiming_the_server_beside_an_idle_client_over_tcp(self):
        idle = self.recorders.spawn(["pactl", "subscribe"], extra_env=self.tcp_listener())
        recorder = self.recorders.parecord("--client-name=claims the server", "-d", "testmic",
                                           extra_env=claiming(pulse_server_pid()))
        self.assertIsNone(idle.poll())
        self.assertEqual(micwho_report(), capturing(record_of(recorder.pid, "claims the server")))

    @unittest.skipIf(SERVER == "pipewire", "pipewire-pulse refuses a second unix listener")
    def test_a_recorder_on_a_second_listener(self):
        folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, folder)
        path = os.path.join(folder, "second")
        self.load_module("module-native-protocol-unix", "socket=" + path, "auth-anonymous=1")
        recorder = self.recorders.parecord("--client-name=second", "-d", "testmic",
                                           extra_env=dict(PULSE_SERVER="unix:" + path,
                                                          **claiming(0)))
        self.assertEqual(micwho_report(), capturing(record_of(recorder.pid, "second")))


class Sandboxes(LiveTest):
    """Sandboxes that bubblewrap builds as Flatpak builds them: a root of its
    own with /.flatpak-info, a pid namespace, and the instance's record on the
    host ($XDG_RUNTIME_DIR/.flatpak/<instance>/bwrapinfo.json)."""

    def flatpak(self, app_id, command, instance):
        info = os.path.join(self.folder, app_id + ".info")
        with open(info, "w") as handle:
            handle.write("[Application]\nname=%s\nruntime=runtime/org.example.Platform/x86_64/1\n"
                         "\n[Instance]\ninstance-id=%s\n" % (app_id, instance))
        record = os.path.join(RUNTIME, ".flatpak", instance)
        os.makedirs(record, exist_ok=True)
        self.addCleanup(shutil.rmtree, record, True)
        bwrapinfo = os.open(os.path.join(record, "bwrapinfo.json"),
                            os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
        try:
            return self.recorders.spawn(
                ["bwrap", "--unshare-pid", "--die-with-parent", "--tmpfs", "/",
                 "--ro-bind", "/usr", "/usr", "--symlink", "usr/lib", "/lib",
                 "--symlink", "usr/lib64", "/lib64", "--symlink", "usr/bin", "/bin",
                 "--ro-bind", "/etc", "/etc", "--dev", "/dev", "--proc", "/proc",
                 "--bind", RUNTIME, RUNTIME, "--ro-bind", info, "/.flatpak-info",
                 "--info-fd", str(bwrapinfo), "--"] + command,
                pass_fds=(bwrapinfo,))
        finally:
            os.close(bwrapinfo)

    def setUp(self):
        super().setUp()
        self.folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.folder)

    def test_two_sandboxes_claiming_the_same_pid_are_each_their_own(self):
        # The recorder's process starts first and connects second. On
        # PulseAudio only the clients' own application ids tell them apart;
        # PipeWire records the sandbox of each connection itself.
        said = lambda app: (["env", "PULSE_PROP=application.id='%s'" % app]
                            if SERVER == "pulseaudio" else [])
        streams = self.recorders.linked_stream_count()
        recorder = self.flatpak("org.example.Recorder", said("org.example.Recorder") + [
            "sh", "-c", "sleep 1; exec parecord --client-name=recorder -d testmic /dev/null"],
            "1001")
        chat = self.flatpak("org.example.Chat", said("org.example.Chat") + [
            "pactl", "subscribe"], "1002")
        self.recorders.wait_for_streams(streams + 1, recorder)
        self.assertIsNone(chat.poll())
        pid = descendant_running(recorder, "pacat")
        self.assertEqual(micwho_report(), capturing(
            record_of(pid, "recorder", bundleId="org.example.Recorder")))

    def test_a_fake_flatpak_info_outside_flatpak_gives_no_bundle_id(self):
        # A real sandbox runs, and the fake names its instance.
        real = self.flatpak("org.mozilla.firefox", ["sleep", "60"], "1003")
        root = os.path.join(self.folder, "root")
        for folder in ("usr", "etc", "dev", "proc", "tmp", "run/audio"):
            os.makedirs(os.path.join(root, folder))
        for link in ("bin", "lib", "lib64"):
            os.symlink("usr/" + link, os.path.join(root, link))
        with open(os.path.join(root, ".flatpak-info"), "w") as info:
            info.write("[Application]\nname=org.mozilla.firefox\n\n[Instance]\n"
                       "instance-id=1003\n")
        script = (
            "mount --rbind /usr {r}/usr && mount --bind /etc {r}/etc && mount --rbind /dev {r}/dev"
            " && mount --bind {runtime} {r}/run/audio && mount -t proc proc {r}/proc"
            " && exec chroot {r} env XDG_RUNTIME_DIR=/run/audio HOME=/tmp"
            " parecord --client-name=fake -d testmic /dev/null").format(r=root, runtime=RUNTIME)
        wrapper = self.recorders.start(self.unshared(["sh", "-c", script]))
        self.assertIsNone(real.poll())
        pid = descendant_running(wrapper, "pacat")
        # Its executable's path is one only inside its own mount namespace.
        self.assertEqual(micwho_report(), capturing({"appName": "fake", "pid": pid}))

    @unittest.skipIf(SERVER == "pipewire", "pipewire-pulse itself reads every client's "
                     "/.flatpak-info, and would stall on it")
    @unittest.skipUnless(os.access("/dev/fuse", os.R_OK | os.W_OK), "/dev/fuse is not open "
                         "to every user here, as udev makes it on a desktop")
    def test_a_sandbox_whose_file_system_never_answers_stalls_nothing(self):
        root = os.path.join(self.folder, "root")
        wrapper = self.recorders.start(self.unshared([
            sys.executable, os.path.join(HERE, "unanswering_fuse.py"), root, RUNTIME,
            "parecord", "--client-name=stalling", "-d", "testmic", "/dev/null"]))
        pid = descendant_running(wrapper, "pacat")
        # LeakSanitizer's check at exit stops every thread, and cannot stop
        # one waiting on this file system; micwho alone ends whatever waits.
        env = server_env(ASAN_OPTIONS="detect_leaks=0")
        started = time.monotonic()
        result = run_once(MICWHO, [], env)
        self.assertLess(time.monotonic() - started, 1)
        self.assertEqual((result.status, report_lines(result.stdout)),
                         (0, [capturing({"appName": "stalling", "pid": pid})]))

        # A watch still ends with its parent, whatever waits on that file system.
        parent = subprocess.Popen(["sh", "-c", '"$0" --watch >/dev/null & echo $!; sleep 1',
                                   MICWHO], env=env, stdout=subprocess.PIPE, text=True)
        watcher = int(parent.stdout.readline())
        parent.wait()
        deadline = time.monotonic() + 1
        while running(watcher) and time.monotonic() < deadline:
            time.sleep(0.02)
        self.assertFalse(running(watcher), "micwho still runs after its parent")

    unshared = KernelAttribution.unshared


if __name__ == "__main__":
    skip_unless_a_server_runs()
    unittest.main(verbosity=2)
