"""The processes the launcher starts, and only those: each one's PID is kept in a file, and a
PID is taken for ours only while /proc/PID/cmdline names the marker that the start put on the
command line (a file under the run folder), so that a PID reused by another program is never
signalled.
"""

import os
import signal
import subprocess
import sys
import time

# Started processes that are children of this process, by PID, so that they are reaped (a
# zombie still answers kill -0).
_children = {}
# The watchdogs started here, kept so that they are reaped once they end.
_watchdogs = []

WATCHDOG = os.path.join(os.path.dirname(os.path.abspath(__file__)), "watchdog.py")


def say(text):
    print(f"scripts/kafka: {text}", file=sys.stderr, flush=True)


def command_line_names(pid, marker):
    """Whether process `pid` runs and its command line names `marker`."""
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return marker.encode() in f.read()
    except OSError:
        return False


def ours(pid_file, marker):
    """The PID in `pid_file` if that process runs and is the one we started, else None."""
    try:
        with open(pid_file) as f:
            pid = int(f.read().strip())
    except (OSError, ValueError):
        return None
    if not running(pid) or not command_line_names(pid, marker):
        return None
    return pid


def running(pid):
    """Whether process `pid` is there and not a zombie."""
    child = _children.get(pid)
    if child is not None:
        if child.poll() is None:
            return True
        _children.pop(pid, None)
        return False
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (OSError, IndexError):
        return False


def spawn(argv, pid_file, marker, log, owner_pid=None):
    """Starts `argv` in the background, in a session of its own (a Ctrl-C on the terminal reaches
    only whoever started it, and that one decides when it stops), its output appended to `log`;
    writes its PID to `pid_file`. With `owner_pid`, a watchdog stops the process once the owner
    has gone. Returns the PID."""
    with open(log, "ab") as out:
        proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=out,
                                stderr=subprocess.STDOUT, start_new_session=True)
    _children[proc.pid] = proc
    with open(pid_file, "w") as f:
        f.write(f"{proc.pid}\n")
    if owner_pid is not None:
        watch(owner_pid, proc.pid, marker)
    return proc.pid


def watch(owner_pid, pid, marker):
    """A watchdog in a session of its own: it signals `pid` once `owner_pid` has gone, only while
    that PID still runs with `marker`, and ends by itself when the process ends."""
    python = sys.executable or "/usr/bin/python3"
    _watchdogs[:] = [w for w in _watchdogs if w.poll() is None]
    _watchdogs.append(subprocess.Popen([python, WATCHDOG, str(owner_pid), str(pid), marker],
                                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL, start_new_session=True))


def gone(pid):
    """Whether PID `pid` has gone altogether: a process that has ended but that its parent has
    not reaped yet (init, for a process whose starter has exited) still holds it."""
    child = _children.get(pid)
    if child is not None:
        return child.poll() is not None
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return True
    except PermissionError:
        pass
    return False


def signal_and_wait(sig, timeout, pids):
    """Sends `sig` to each PID, then SIGKILL to whatever still runs after `timeout` seconds, and
    waits until each PID has gone (so that a caller who then looks finds nothing of it)."""
    end = time.monotonic() + timeout
    for pid in pids:
        try:
            os.kill(pid, sig)
        except OSError:
            pass
    for pid in pids:
        while not gone(pid) and time.monotonic() < end:
            time.sleep(0.1)
        if running(pid):
            say(f"pid {pid} still running after {timeout:g}s; SIGKILL")
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        # An ended process is reaped by its parent; one that is never reaped is left after a
        # while rather than waited for forever.
        reaped_by = time.monotonic() + 60
        while not gone(pid) and time.monotonic() < reaped_by:
            time.sleep(0.1)
