"""micwho-macos-sim, micwho's entry point and macOS backend on a simulated
Mac, against micwho-scripted over every scenario of scenarios.CATALOGUE: the
same exit status, and the same bytes in the same writes on both streams."""

import os
import unittest
from concurrent.futures import ThreadPoolExecutor

from micwho_process import run_once, scenario_file
from scenarios import CATALOGUE, failing_default_device

BINARIES = (os.environ["MICWHO_SCRIPTED"], os.environ["MICWHO_MACOS_SIM"])


def outcome(result):
    return result.status, result.stdout, result.stderr


def outcomes(arguments, environments, workers):
    """Each environment's outcome in both binaries, several runs at a time."""
    with ThreadPoolExecutor(max_workers=workers) as pool:
        runs = {(name, binary): pool.submit(run_once, binary, arguments, env, timeout=40)
                for name, env in environments.items() for binary in BINARIES}
        return {name: [outcome(runs[name, b].result()) for b in BINARIES]
                for name in environments}


class SameOutput(unittest.TestCase):
    def environment(self, scans):
        env = dict(os.environ)
        env["MICWHO_SCENARIO"] = scenario_file(scans)
        self.addCleanup(os.unlink, env["MICWHO_SCENARIO"])
        return env

    def test_one_shot(self):
        environments = {name: self.environment(scans) for name, scans in CATALOGUE.items()}
        for name, (scripted, simulated) in outcomes([], environments, 4).items():
            with self.subTest(name):
                self.assertEqual(simulated, scripted)

    def test_watch(self):
        # Five failed scans after the last entry end each watch by itself;
        # every watch runs at once, so this takes as long as the longest.
        environments = {name: self.environment(scans + [failing_default_device(-50)])
                        for name, scans in CATALOGUE.items() if len(scans) > 1}
        results = outcomes(["--watch"], environments, 2 * len(environments))
        for name, (scripted, simulated) in results.items():
            with self.subTest(name):
                self.assertEqual(scripted[0], 1)
                self.assertEqual(simulated, scripted)


if __name__ == "__main__":
    unittest.main()
