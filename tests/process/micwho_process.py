"""Running a micwho binary as a child and seeing each of its write calls.

Standard output and standard error go to pipes in packet mode (O_DIRECT), in
which every write call arrives as one packet of at most 4096 bytes, so a test
sees how the bytes were split across writes, not only the bytes. Every report
read through report_lines is checked against the report's JSON Schema.
"""

import atexit
import ctypes
import json
import os
import select
import signal
import subprocess
import tempfile
import time

import jsonschema

PR_SET_CHILD_SUBREAPER = 36
SCHEMA_PATH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "report",
                           "report.schema.json")

# How much slower than a plain build the binary under test answers (a
# simulated Mac under the sanitizers): "at once" still means well before the
# watch's one-second pause.
SLOWDOWN = float(os.environ.get("MICWHO_TEST_SLOWDOWN", "1"))


def report_validator():
    with open(SCHEMA_PATH, encoding="utf-8") as schema_file:
        schema = json.load(schema_file)
    jsonschema.Draft202012Validator.check_schema(schema)
    return jsonschema.Draft202012Validator(schema)


REPORT_SCHEMA = report_validator()


def parse_report(text):
    """A report line's bytes as JSON, after checking them against the schema."""
    report = json.loads(text)
    REPORT_SCHEMA.validate(report)
    return report


def packet_pipe():
    return os.pipe2(os.O_DIRECT | os.O_CLOEXEC)


def read_packets(fd, deadline, count=None):
    """Packets until the writer closes, the deadline passes, or count have come."""
    packets = []
    while count is None or len(packets) < count:
        remaining = deadline - time.monotonic()
        if remaining <= 0:
            break
        ready, _, _ = select.select([fd], [], [], remaining)
        if not ready:
            break
        packet = os.read(fd, 65536)
        if not packet:
            break
        packets.append(packet)
    return packets


def scenario_file(scans):
    """A scenario file that lasts until the tests end."""
    handle = tempfile.NamedTemporaryFile("w", suffix=".json", delete=False)
    json.dump({"scans": scans}, handle)
    handle.close()
    atexit.register(os.remove, handle.name)
    return handle.name


class Result:
    def __init__(self, status, stdout, stderr):
        self.status = status
        self.stdout = stdout
        self.stderr = stderr


def run_once(binary, arguments, env=None, argv0=None, timeout=10, shared=False):
    """Runs to the end. With shared, both streams go to one pipe (stdout)."""
    out_read, out_write = packet_pipe()
    err_read, err_write = (out_read, out_write) if shared else packet_pipe()
    child = subprocess.Popen(
        [argv0 or binary] + arguments, executable=binary, env=env,
        stdin=subprocess.DEVNULL, stdout=out_write, stderr=err_write)
    os.close(out_write)
    if not shared:
        os.close(err_write)
    deadline = time.monotonic() + timeout
    stdout = read_packets(out_read, deadline)
    stderr = [] if shared else read_packets(err_read, deadline)
    status = child.wait(timeout=max(0.1, deadline - time.monotonic()))
    os.close(out_read)
    if not shared:
        os.close(err_read)
    return Result(status, stdout, stderr)


def become_subreaper():
    """Orphaned descendants are handed to this process, which can then wait
    for them and see their exit status."""
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        raise OSError(ctypes.get_errno(), "prctl")


def wait_with_timeout(pid, timeout):
    """Waits for pid; kills it if it is still running after timeout."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            return os.waitstatus_to_exitcode(status)
        time.sleep(0.02)
    os.kill(pid, signal.SIGKILL)
    os.waitpid(pid, 0)
    return None


def report_lines(packets):
    """Report lines from stdout packets, asserting bytes-then-newline pairs and
    the schema."""
    if len(packets) % 2:
        raise AssertionError("odd number of writes: %r" % packets)
    lines = []
    for report, newline in zip(packets[0::2], packets[1::2]):
        if newline != b"\n" or b"\n" in report:
            raise AssertionError("not a report write then a newline write: %r" % packets)
        lines.append(parse_report(report))
    return lines
