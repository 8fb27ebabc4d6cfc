#!/usr/bin/env python3
"""A parent of `micwho --watch`: prints which processes start, stop or change
while they capture audio input.

    watch_changes.py [MICWHO]    (MICWHO defaults to micwho on PATH)

micwho writes one line at start and then one per change, so every line is
news. It ends by itself when this program goes, however that happens: nothing
here needs to stop it.
"""

import json
import subprocess
import sys


def describe(process):
    return "%s (pid %d)" % (process["appName"], process["pid"])


def print_changes(before, after):
    """before and after map pid to process record."""
    for pid in sorted(before.keys() - after.keys()):
        print("stopped:", describe(before[pid]))
    for pid in sorted(after.keys() - before.keys()):
        print("started:", describe(after[pid]))
    for pid in sorted(after.keys() & before.keys()):
        if after[pid] != before[pid]:
            print("changed:", describe(after[pid]))


def main():
    micwho = sys.argv[1] if len(sys.argv) > 1 else "micwho"
    try:
        watcher = subprocess.Popen([micwho, "--watch"], stdout=subprocess.PIPE)
    except OSError as error:
        sys.exit("cannot start %s: %s" % (micwho, error.strerror))
    print("watching: micwho pid %d" % watcher.pid, flush=True)
    capturing = {}
    # A line is complete at its line feed; readline waits for it.
    for line in watcher.stdout:
        report = json.loads(line)
        now = {process["pid"]: process for process in report["processes"]}
        print_changes(capturing, now)
        sys.stdout.flush()
        capturing = now
    # End of file: micwho ended, and its standard error has said why.
    print("micwho ended with status %d" % watcher.wait())


if __name__ == "__main__":
    main()
