"""Scenarios for the scenario-driven binaries (tests/README.md describes the
files): the builders the process tests use, and every scenario they run
together with more that reach each rule of a scan, for the comparison of
micwho-scripted with micwho-macos-sim."""

EMPTY = b'{"micActive":false,"processes":[]}'
NOTHING = {"objects": {"1": {"dIn ": 0}}}


def capturing(*pids):
    """A scan with a live default device and one capturing object per pid."""
    objects = {"1": {"dIn ": 2, "prs#": [10 + i for i in range(len(pids))]},
               "2": {"livn": 1}}
    for i, pid in enumerate(pids):
        objects[str(10 + i)] = {"piri": 1, "ppid": pid}
    paths = {str(pid): "/usr/bin/rec%d" % pid for pid in pids}
    return {"objects": objects, "paths": paths}


def failing_default_device(status):
    return {"objects": {"1": {"dIn ": {"status": status}}}}


FAILING_STATUSES = (-50, -2147483648, 1852797029)
PARENT_WATCH = [capturing(42), NOTHING, capturing(42)]
READER_WATCH = [capturing(42) if i % 2 == 0 else NOTHING for i in range(10)]


def named(*records):
    """One capturing object per (pid, application record, path) triple."""
    scan = capturing(*[pid for pid, _, _ in records])
    scan["paths"] = {str(pid): path for pid, _, path in records if path is not None}
    scan["applications"] = {str(pid): record for pid, record, _ in records
                            if record is not None}
    return scan


def changed(*edits, pids=(77, 78, 79, 80)):
    """capturing(pids) with some properties answering otherwise: each edit is
    (object id, selector, what it answers now)."""
    scan = capturing(*pids)
    for object_id, selector, answer in edits:
        scan["objects"].setdefault(str(object_id), {})[selector] = answer
    return scan


ZOOM = {"localizedName": "Zoom", "bundleIdentifier": "us.zoom.xos",
        "executablePath": "/Applications/zoom.us.app/Contents/MacOS/zoom.us"}

README_EXAMPLE = [
    {"objects": {"1": {"dIn ": 2, "prs#": [10, 11]}, "2": {"livn": 1},
                 "10": {"piri": 1, "ppid": 501}, "11": {"piri": 1, "ppid": 502}},
     "applications": {"501": ZOOM},
     "paths": {"502": "/usr/bin/arecord"}},
    failing_default_device(-50),
]

# Scans whose first entry a one-shot run reads; those with more than one are
# also watched. Names are chosen so that Apple's, ICU's and GNUstep's
# comparisons order them alike (tests/README.md says where they differ).
CATALOGUE = {
    "nothing": [NOTHING],
    "two recorders": [capturing(501, 77)],
    "parent watch": PARENT_WATCH,
    "reader watch": READER_WATCH,
    "readme example": README_EXAMPLE,
    "records and fallbacks": [named(
        (11, ZOOM, "/elsewhere"),
        (12, {"bundleIdentifier": "org.example", "executablePath": "/opt/t/bin/recorder"}, None),
        (13, {"localizedName": "Recorder"}, "/usr/bin/rec"),
        (14, {}, None),
        (15, None, "/usr/bin/arecord"),
        (16, None, None),
        (17, {"localizedName": "Zo\u00e9 \"Call\" / room\\x\u0001\t",
              "bundleIdentifier": "org.\u00e9x/1"}, "/tmp/\u00e9 \u03a9/\U0001F3A4"))],
    "order": [named(
        (300, None, None), (200, None, None), (5, {"localizedName": "Beta"}, None),
        (6, {"localizedName": "alpha"}, None), (9, {"localizedName": "Caf\u00e9"}, None),
        (8, {"localizedName": "Cafe\u0301"}, None), (7, {"localizedName": "zulu"}, None),
        (4, {"localizedName": "\u00c9cole"}, None), (3, {"localizedName": "ZOOM"}, None),
        (2, {"localizedName": "zoom"}, None))],
    "no default device": [changed((1, "dIn ", 0))],
    "dead device": [changed((2, "livn", 0))],
    "device without alive": [changed((2, "livn", {"present": False}))],
    "unknown device": [changed((1, "dIn ", 7))],
    "no process list": [changed((1, "prs#", {"present": False}))],
    "empty process list": [changed((1, "prs#", {"values": []}))],
    "unfilled ids": [changed((1, "prs#", {"size": 12, "values": [10]}))],
    "size not whole ids": [changed((1, "prs#", {"size": 7, "values": [10, 11]}))],
    "unknown process object": [changed((1, "prs#", [10, 99, 11]))],
    "skipped objects": [changed((10, "piri", 0), (11, "ppid", {"present": False}),
                                (12, "ppid", 0), (13, "ppid", -5),
                                (14, "piri", 4294967295), (14, "ppid", 81),
                                (1, "prs#", [10, 11, 12, 13, 14]))],
    "repeated pid": [changed((11, "ppid", 77))],
    "alive fails": [changed((2, "livn", {"status": 560947818, "values": [1]}))],
    "list size fails": [changed((1, "prs#", {"sizeStatus": -2147483648, "values": [10]}))],
    "list fails": [changed((1, "prs#", {"status": 1852797029, "values": [10]}))],
    "input running fails": [changed((12, "piri", {"status": 2003332927, "values": [1]}))],
    "pid fails": [changed((12, "ppid", {"status": -1, "values": [1]}))],
}
CATALOGUE.update({"failing %d" % status: [failing_default_device(status)]
                  for status in FAILING_STATUSES})
