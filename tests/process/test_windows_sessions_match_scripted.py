"""micwho-windows-scripted, micwho's entry point over the Windows backend's
session walk and privacy store (the sessions scripted from the same scenario
files, the store empty), against micwho-scripted over every scenario of
scenarios.CATALOGUE: the same exit status and the same report bytes in the
same writes. A failure is told in Windows' terms: each diagnostic must be
the scripted one with the HAL's read and OSStatus put as the WASAPI call
that stands in its place and its HRESULT."""

import os
import re
import unittest
from concurrent.futures import ThreadPoolExecutor

from micwho_process import run_once, scenario_file
from scenarios import CATALOGUE, failing_default_device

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


if __name__ == "__main__":
    unittest.main()
