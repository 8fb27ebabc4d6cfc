"""Runs a command with a root of its own whose /.flatpak-info is a FUSE file
system that never answers: what a program could show micwho to stall it.
Run inside user, mount and pid namespaces of its own (unshare -Urmpf), where
an ordinary user may mount FUSE.

    unanswering_fuse.py ROOT RUNTIME COMMAND [ARGUMENT...]
"""

import ctypes
import os
import sys


def main():
    root, runtime, command = sys.argv[1], sys.argv[2], sys.argv[3:]
    libc = ctypes.CDLL(None, use_errno=True)

    def mount(source, target, kind, flags=0, data=None):
        if libc.mount(source.encode(), target.encode(), kind.encode() if kind else None,
                      ctypes.c_ulong(flags), data.encode() if data else None) != 0:
            error = ctypes.get_errno()
            raise OSError(error, "mount %s: %s" % (target, os.strerror(error)))

    bind, recursive = 4096, 16384
    for folder in ("usr", "etc", "dev", "proc", "tmp", "run/audio"):
        os.makedirs(os.path.join(root, folder), exist_ok=True)
    for link in ("bin", "lib", "lib64"):
        if not os.path.lexists(os.path.join(root, link)):
            os.symlink("usr/" + link, os.path.join(root, link))
    for folder in ("usr", "etc", "dev"):
        mount("/" + folder, os.path.join(root, folder), None, bind | recursive)
    mount(runtime, os.path.join(root, "run/audio"), None, bind)
    mount("proc", os.path.join(root, "proc"), "proc")
    info = os.path.join(root, ".flatpak-info")
    open(info, "w").close()
    # The connection stays open in the command, and nobody ever reads it.
    fuse = os.open("/dev/fuse", os.O_RDWR)
    os.set_inheritable(fuse, True)
    mount("unanswering", info, "fuse",
          data="fd=%d,rootmode=100644,user_id=0,group_id=0" % fuse)
    os.chroot(root)
    os.chdir("/")
    os.environ["XDG_RUNTIME_DIR"] = "/run/audio"
    os.environ["HOME"] = "/tmp"
    os.execvp(command[0], command)


if __name__ == "__main__":
    main()
