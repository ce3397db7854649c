"""Stops a process once its owner has gone: watchdog.py OWNER_PID PID MARKER.

Run in a session of its own by the launcher for each process it starts when the caller names an
owner (a test harness that may die without cleaning up). PID is signalled only while its
command line still names MARKER (the process the launcher started, not a later one with its
PID); the watchdog ends by itself when the process ends. Standard library only, no imports of
the package: it runs as a plain script.
"""

import os
import signal
import sys
import time


def alive(pid):
    try:
        os.kill(pid, 0)
        return True
    except ProcessLookupError:
        return False
    except PermissionError:
        return True


def ours(pid, marker):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return marker.encode() in f.read()
    except OSError:
        return False


def main():
    owner, pid, marker = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    while alive(owner) and ours(pid, marker):
        time.sleep(1)
    if not ours(pid, marker):
        return
    os.kill(pid, signal.SIGTERM)
    for _ in range(300):
        if not ours(pid, marker):
            return
        time.sleep(0.1)
    if ours(pid, marker):
        os.kill(pid, signal.SIGKILL)


if __name__ == "__main__":
    main()
