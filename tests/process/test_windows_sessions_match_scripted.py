"""micwho-windows-scripted, micwho's entry point over the Windows backend's
session walk and privacy store (the sessions scripted from the same scenario
files, the store none), against micwho-scripted over every scenario of
scenarios.CATALOGUE: the same exit status and the same report bytes in the
same writes. A failure is told in Windows' terms: each diagnostic must be
the scripted one with the HAL's read and OSStatus put as the WASAPI call
that stands in its place and its HRESULT.

Then Windows as it behaves, where the two backends part: a store and the
running processes beside the sessions (multi-process apps, `#` in a path),
a device that goes and a service that stops during a walk. Each case's
report must be micwho-scripted's over a scenario in which exactly the
processes that the case names capture."""

import os
import re
import unittest
from concurrent.futures import ThreadPoolExecutor

from micwho_process import report_lines, run_once, scenario_file
from scenarios import CATALOGUE, EMPTY, capturing, changed, failing_default_device

SCRIPTED = os.environ["MICWHO_SCRIPTED"]
WINDOWS = os.environ["MICWHO_WINDOWS_SCRIPTED"]

# Where the HAL reads, WASAPI calls (tests/windows/scripted_audio_sessions.cpp).
CALL_FOR_READ = {
    "read default input device": "IMMDeviceEnumerator::EnumAudioEndpoints",
    "read property 1818850926": "IMMDeviceCollection::GetCount",
    "read object list size": "IAudioSessionEnumerator::GetCount",
    "read object list": "IAudioSessionManager2::GetSessionEnumerator",
    "read property 1885958761": "IAudioSessionControl::GetState",
    "read process pid": "IAudioSessionControl2::GetProcessId",
}


def hresult(status):
    """A failing OSStatus as a failing HRESULT: with the severity bit set."""
    return "0x%08X" % (int(status) & 0xFFFFFFFF | 0x80000000)


def in_windows_terms(packet):
    """A diagnostic of the HAL backend as the Windows backend words it."""
    text = packet.decode()
    one_shot = re.fullmatch(r"(.+) failed with OSStatus (-?\d+)\n", text)
    if one_shot:
        operation, status = one_shot.groups()
        return ("%s failed with HRESULT %s\n" % (CALL_FOR_READ[operation], hresult(status))).encode()
    watch = re.fullmatch(r'CoreAudio scan failed \((\d)/5\): osStatus\((-?\d+), "(.+)"\)\n', text)
    if watch:
        count, status, operation = watch.groups()
        return ('WASAPI scan failed (%s/5): hresult(%s, "%s")\n'
                % (count, hresult(status), CALL_FOR_READ[operation])).encode()
    raise AssertionError("not a diagnostic of a scan: %r" % text)


def outcomes(arguments, environments, workers):
    with ThreadPoolExecutor(max_workers=workers) as pool:
        runs = {(name, binary): pool.submit(run_once, binary, arguments, env, timeout=40)
                for name, env in environments.items() for binary in (SCRIPTED, WINDOWS)}
        return {name: (runs[name, SCRIPTED].result(), runs[name, WINDOWS].result())
                for name in environments}


class SameReports(unittest.TestCase):
    def environment(self, scans):
        env = dict(os.environ)
        env["MICWHO_SCENARIO"] = scenario_file(scans)
        return env

    def assertSameOutcome(self, scripted, windows):
        self.assertEqual(windows.status, scripted.status)
        self.assertEqual(windows.stdout, scripted.stdout)
        self.assertEqual(windows.stderr, [in_windows_terms(p) for p in scripted.stderr])

    def test_one_shot(self):
        environments = {name: self.environment(scans) for name, scans in CATALOGUE.items()}
        failures = 0
        for name, (scripted, windows) in outcomes([], environments, 4).items():
            with self.subTest(name):
                self.assertSameOutcome(scripted, windows)
                failures += scripted.status != 0
        # The catalogue reaches every call that can fail.
        self.assertGreaterEqual(failures, len(CALL_FOR_READ))

    def test_watch(self):
        environments = {name: self.environment(scans + [failing_default_device(-50)])
                        for name, scans in CATALOGUE.items() if len(scans) > 1}
        results = outcomes(["--watch"], environments, 2 * len(environments))
        for name, (scripted, windows) in results.items():
            with self.subTest(name):
                self.assertEqual(scripted.status, 1)
                self.assertSameOutcome(scripted, windows)


# The HAL statuses whose HRESULT (the severity bit set) is what WASAPI
# answers for a device gone and for its service not running.
DEVICE_INVALIDATED = -2004287484  # 0x88890004
SERVICE_NOT_RUNNING = -2004287472  # 0x88890010
CHROME = "C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe"
TEAMS = "C:\\Program Files\\WindowsApps\\MSTeams\\ms-teams.exe"
TEAMS_FAMILY = "MSTeams_8wekyb3d8bbwe"
SHARP = "C:\\src\\C#\\rec.exe"


def failing_list(status):
    """The default device's session list answering `status`, where it holds
    object 10 (IAudioSessionManager2::GetSessionEnumerator)."""
    return (1, "prs#", {"status": status, "values": [10]})


def key(path):
    """The key under NonPackaged that Windows writes for an executable."""
    return path.replace("\\", "#")


def in_use(**entry):
    return dict(entry, start=133500000000000000, stop=0)


# A browser on a call (its main process, two renderers and the audio
# service, 103, that holds the session), Teams (packaged, two processes) and
# a tool built in a folder named C#.
IMAGES = {"100": {"path": CHROME}, "101": {"path": CHROME}, "102": {"path": CHROME},
          "103": {"path": CHROME}, "200": {"path": TEAMS, "family": TEAMS_FAMILY},
          "201": {"path": TEAMS, "family": TEAMS_FAMILY}, "300": {"path": SHARP},
          "301": {"path": "C:\\src\\C\\rec.exe"}}
PATHS = {pid: image["path"] for pid, image in IMAGES.items()}


def windows(scan, store=None, **edits):
    """A scan with the running processes above, their paths, and the store
    (None: there is none)."""
    scan = dict(scan, paths=dict(scan.get("paths", {}), **PATHS))
    scan["windows"] = {"images": IMAGES}
    if store is not None:
        scan["windows"]["store"] = store
    return scan


def truth(*pids):
    """What a report must name: exactly these processes, with their paths."""
    return dict(capturing(*pids), paths={str(pid): PATHS[str(pid)] for pid in pids})


# Per case: the scans micwho-windows-scripted reads, and the scans whose
# report micwho-scripted must write alike.
AS_IT_BEHAVES = {
    "a browser's audio service streams: that process, not every one of its image":
        ([windows(capturing(103), [in_use(key=key(CHROME))])], [truth(103)]),
    "a browser the store names and no session does: each of its processes":
        ([windows(capturing(), [in_use(key=key(CHROME))])], [truth(100, 101, 102, 103)]),
    "a package a session names, and a browser that none does":
        ([windows(capturing(201), [in_use(family=TEAMS_FAMILY), in_use(key=key(CHROME))])],
         [truth(100, 101, 102, 103, 201)]),
    "a `#` in the executable's path":
        ([windows(capturing(), [in_use(key=key(SHARP))])], [truth(300)]),
    "a device unplugged while its sessions are asked: those that answer":
        ([windows(changed((11, "piri", {"status": DEVICE_INVALIDATED}), pids=(100, 300, 301)))],
         [truth(100, 301)]),
    "a device unplugged before its sessions are listed: the store's":
        ([windows(changed(failing_list(DEVICE_INVALIDATED), pids=(103,)),
                  [in_use(family=TEAMS_FAMILY)])], [truth(200, 201)]),
    "the service stopped: the store's":
        ([windows(changed(failing_list(SERVICE_NOT_RUNNING), pids=(103,)),
                  [in_use(key=key(SHARP))])], [truth(300)]),
    "the service stopped while a session is asked: those that answered, and the store's":
        ([windows(changed((11, "ppid", {"status": SERVICE_NOT_RUNNING}), pids=(103, 201)),
                  [in_use(key=key(SHARP))])], [truth(103, 300)]),
    "the service stopped, with a store where nothing is in use":
        ([windows(changed(failing_list(SERVICE_NOT_RUNNING), pids=(103,)), [])],
         [truth()]),
}


class AsItBehaves(unittest.TestCase):
    def outcome(self, binary, scans, arguments=()):
        env = dict(os.environ, MICWHO_SCENARIO=scenario_file(scans))
        return run_once(binary, list(arguments), env, timeout=40)

    def test_one_shot(self):
        for name, (scans, expected) in AS_IT_BEHAVES.items():
            with self.subTest(name):
                windows_run = self.outcome(WINDOWS, scans)
                truth_run = self.outcome(SCRIPTED, expected)
                self.assertEqual(truth_run.status, 0)
                self.assertEqual((windows_run.status, windows_run.stderr), (0, []))
                self.assertEqual(windows_run.stdout, truth_run.stdout)

    def test_service_down_and_no_store_fails_the_scan(self):
        scans = [windows(changed(failing_list(SERVICE_NOT_RUNNING), pids=(103,)))]
        result = self.outcome(WINDOWS, scans)
        self.assertEqual(result.status, 1)
        self.assertEqual(result.stderr, [b"IAudioSessionManager2::GetSessionEnumerator failed "
                                         b"with HRESULT 0x88890010\n"])
        self.assertEqual(result.stdout, [EMPTY, b"\n"])

    def test_a_watch_through_a_service_restart(self):
        # The service stops and comes back: while it is down, the store
        # answers, and no scan counts as failed.
        down = changed(failing_list(SERVICE_NOT_RUNNING), pids=(103,))
        scans = [windows(capturing(103), [in_use(key=key(CHROME))]),
                 windows(down, [in_use(key=key(CHROME))]),
                 windows(capturing(103), [in_use(key=key(CHROME))]),
                 failing_default_device(-50)]
        expected = [truth(103), truth(100, 101, 102, 103), truth(103), failing_default_device(-50)]
        windows_run = self.outcome(WINDOWS, scans, ["--watch"])
        truth_run = self.outcome(SCRIPTED, expected, ["--watch"])
        self.assertEqual(windows_run.stdout, truth_run.stdout)
        self.assertEqual(len(report_lines(windows_run.stdout)), 3)
        self.assertEqual(windows_run.stderr, [in_windows_terms(p) for p in truth_run.stderr])


if __name__ == "__main__":
    unittest.main()
