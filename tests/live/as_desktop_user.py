"""Runs a live test program as the ordinary user that owns the desktop's sound
server, as a desktop user runs micwho. Run as root, it copies what the
program needs (the tests, the examples, the scripts and the binaries that the
environment names) to a folder that user may read, wherever the build lives,
and runs it there as that user; run as anyone else, it runs the program as it
is.

    as_desktop_user.py USER PROGRAM [ARGUMENT...]
"""

import os
import pwd
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.normpath(os.path.join(HERE, "..", ".."))
BINARIES = ("MICWHO_BINARY", "MICWHO_CAPTURE_STREAM", "MICWHO_NATIVE_HANDOFF",
            "MICWHO_EXAMPLE_CPP", "MICWHO_REFUSE_PIDFD_GETFD", "MICWHO_OLDER_KERNEL",
            "MICWHO_UNDUMPABLE")


def main():
    user, program = sys.argv[1], sys.argv[2:]
    if os.getuid() != 0:
        os.execvp(program[0], program)
    account = pwd.getpwnam(user)
    copy = tempfile.mkdtemp(prefix="micwho-live-")
    try:
        os.chmod(copy, 0o755)
        for folder in ("tests/live", "tests/process", "examples", "scripts", "report"):
            shutil.copytree(os.path.join(SOURCE, folder), os.path.join(copy, folder))
        env = dict(os.environ, HOME=account.pw_dir, USER=user)
        os.makedirs(os.path.join(copy, "bin"))
        for name in BINARIES:
            if env.get(name):
                env[name] = shutil.copy(env[name], os.path.join(copy, "bin"))
        for root, folders, files in os.walk(copy):
            for entry in folders + files:
                path = os.path.join(root, entry)
                os.chmod(path, os.stat(path).st_mode | 0o555 if os.path.isdir(path) or
                         os.access(path, os.X_OK) else os.stat(path).st_mode | 0o444)
        moved = [arg.replace(SOURCE, copy, 1) if arg.startswith(SOURCE) else arg
                 for arg in program]
        command = ["setpriv", "--reuid=%d" % account.pw_uid, "--regid=%d" % account.pw_gid,
                   "--init-groups"] + moved
        sys.exit(subprocess.run(command, env=env, cwd=copy).returncode)
    finally:
        shutil.rmtree(copy, ignore_errors=True)


if __name__ == "__main__":
    main()
