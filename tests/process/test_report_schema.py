"""The report's JSON Schema: it takes the reports that the README shows and
turns away reports that break what the README says of each key."""

import os
import unittest

import jsonschema

from micwho_process import REPORT_SCHEMA, parse_report

README = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "README.md")
PROCESS = {"appName": "rec", "pid": 7}


def readme_reports():
    with open(README, encoding="utf-8") as readme:
        return [line.strip().encode() for line in readme
                if line.startswith("    {\"micActive\"")]


class ReportSchema(unittest.TestCase):
    def test_the_readme_reports_are_valid(self):
        reports = readme_reports()
        self.assertGreaterEqual(len(reports), 2)
        for report in reports:
            with self.subTest(report=report):
                parse_report(report)

    def test_reports_that_break_a_rule_are_invalid(self):
        cases = {
            "no micActive": {"processes": []},
            "no processes": {"micActive": False},
            "active with no process": {"micActive": True, "processes": []},
            "inactive with a process": {"micActive": False, "processes": [PROCESS]},
            "a key of its own": {"micActive": False, "processes": [], "extra": 1},
            "micActive as text": {"micActive": "false", "processes": []},
            "no pid": {"micActive": True, "processes": [{"appName": "rec"}]},
            "no appName": {"micActive": True, "processes": [{"pid": 7}]},
            "pid 0": {"micActive": True, "processes": [dict(PROCESS, pid=0)]},
            "pid past 32 bits": {"micActive": True, "processes": [dict(PROCESS, pid=2**31)]},
            "pid with a fraction": {"micActive": True, "processes": [dict(PROCESS, pid=7.5)]},
            "pid as text": {"micActive": True, "processes": [dict(PROCESS, pid="7")]},
            "null instead of left out": {
                "micActive": True, "processes": [dict(PROCESS, bundleId=None)]},
            "executable as a list": {
                "micActive": True, "processes": [dict(PROCESS, executable=["/bin/rec"])]},
            "a process key of its own": {
                "micActive": True, "processes": [dict(PROCESS, name="rec")]},
        }
        for case, report in cases.items():
            with self.subTest(case=case):
                with self.assertRaises(jsonschema.ValidationError):
                    REPORT_SCHEMA.validate(report)

    def test_the_largest_pid_and_every_optional_key_are_valid(self):
        REPORT_SCHEMA.validate({"micActive": True, "processes": [
            {"appName": "", "bundleId": "", "executable": "/x", "pid": 2**31 - 1}]})


if __name__ == "__main__":
    unittest.main()
