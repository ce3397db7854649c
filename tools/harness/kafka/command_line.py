"""The command line of the launcher, which scripts/kafka runs: one sub-command per call, the
exit status 0 on success, 1 on a failure (with a "scripts/kafka: " line on stderr), 2 with the
usage text for an unknown sub-command; `tool` and `kcat` end with the status of what they ran."""

import os
import signal
import sys

from . import jars
from . import ports, releases, run as runs, secured
from .errors import LauncherError

USAGE = """\
Real Apache Kafka brokers on 127.0.0.1, run from the release jars that Maven copies into a cache
folder outside the source tree. From 3.3 on every node is a combined KRaft broker + controller;
the older lines run in ZooKeeper mode, with a ZooKeeper of their own jars beside the brokers.

Usage:
  scripts/kafka lines                       the lines it runs: line, release, mode
  scripts/kafka fetch LINE...|all           copy the jars of the lines into the cache (idempotent; the
                                            lines not cached are fetched in parallel); print the folders
  scripts/kafka start LINE PORT DIR         one node; PORT 0 picks a free port; DIR must be new or empty
  scripts/kafka cluster LINE P1 P2 P3 DIR   three nodes (0 picks free ports)
  scripts/kafka secured LINE PORT DIR       one node with every secured listener its line has
                                            beside PLAINTEXT (SSL, SASL_PLAINTEXT, SASL_SSL, MTLS,
                                            REAUTH) and a test CA made at start; prints the
                                            listeners, the CA and the password file (user
                                            producer), never the password
  scripts/kafka stop DIR                    stop every node of DIR: SIGTERM, SIGKILL after STOP_TIMEOUT s
  scripts/kafka stop-node DIR N [KILL]      stop node N (SIGTERM and wait, or SIGKILL)
  scripts/kafka start-node DIR N            start node N again on its data and wait until it serves
  scripts/kafka create-topic DIR TOPIC PARTITIONS [RF]
  scripts/kafka leader DIR TOPIC PARTITION  print the node id that leads the partition (-1 if none)
  scripts/kafka bootstrap DIR               print the broker addresses, comma-separated
  scripts/kafka pids DIR                    print "node pid" for every running node
  scripts/kafka free-ports N                print N free TCP ports on 127.0.0.1
  scripts/kafka tool [LINE]                 the command-line classes of each line (or of one): line,
                                            release, role, class
  scripts/kafka tool DIR CLASS ARGS...      run a Kafka command-line class of DIR's line
  scripts/kafka kcat DIR ARGS...            kcat on DIR's brokers, with the options its line needs

LINE: a line of scripts/kafka lines (0.8.2 ... 3.9, 4.0 ... 4.3), its release (3.9.2), its first
two numbers (0.10), or 3 (3.9) and 4 (4.3). Environment:
  KAFKA_CACHE   cache folder (default ${XDG_CACHE_HOME:-$HOME/.cache}/order-producer)
  KAFKA_HEAP    JVM heap options per node (default -Xms256m -Xmx512m)
  START_TIMEOUT seconds to wait for a node to serve (default 90)
  STOP_TIMEOUT  seconds between SIGTERM and SIGKILL (default 30)
  OWNER_PID     if set, each node started is stopped once that process has gone (a safety net
                for test harnesses that die without cleaning up)
Only processes this script started are ever signalled: their PIDs are kept in DIR/nN/pid (and
DIR/zk/pid) and checked against /proc/PID/cmdline (which names DIR) before any signal.
"""


class Usage(LauncherError):
    pass


def _count(args, *allowed, usage):
    if len(args) not in allowed:
        raise Usage(f"usage: {usage}")


def _number(text, what):
    try:
        return int(text)
    except ValueError:
        raise LauncherError(f"{what} must be a number, not '{text}'")


def _start(line, folder, broker_ports):
    run = runs.start(line, folder, [_number(p, "a port") for p in broker_ports])
    for i in run.node_ids():
        print(run.describe(i))


def _secured(args):
    _count(args, 3, usage="secured LINE PORT DIR")
    run = secured.start(args[0], args[2], [_number(args[1], "a port")])
    for text in secured.describe(run):
        print(text)


def _fetch(args):
    _count(args, *range(1, 1000), usage="fetch LINE... | all")
    names = [ln.name for ln in releases.LINES] if args == ["all"] else args
    for folder in jars.fetch(names):
        print(folder)


def _lines(args):
    _count(args, 0, usage="lines")
    for ln in releases.LINES:
        print(ln.name, ln.release, releases.mode(ln.release))


def _stop(args):
    _count(args, 1, usage="stop DIR")
    runs.open_run(args[0]).stop()


def _stop_node(args):
    _count(args, 2, 3, usage="stop-node DIR N [KILL]")
    runs.open_run(args[0]).stop_node(args[1], kill=args[2:] == ["KILL"])


def _start_node(args):
    _count(args, 2, usage="start-node DIR N")
    run = runs.open_run(args[0])
    run.start_node(args[1])
    print(run.describe(args[1]))


def _create_topic(args):
    _count(args, 3, 4, usage="create-topic DIR TOPIC PARTITIONS [RF]")
    run = runs.open_run(args[0])
    run.create_topic(args[1], _number(args[2], "PARTITIONS"), (args[3:] or ["1"])[0])


def _leader(args):
    _count(args, 3, usage="leader DIR TOPIC PARTITION")
    print(runs.open_run(args[0]).leader(args[1], _number(args[2], "PARTITION")))


def _bootstrap(args):
    _count(args, 1, usage="bootstrap DIR")
    print(runs.open_run(args[0]).bootstrap())


def _pids(args):
    _count(args, 1, usage="pids DIR")
    for who, pid in runs.open_run(args[0]).pids():
        print(who, pid)


def _free_ports(args):
    _count(args, 1, usage="free-ports N")
    print(" ".join(map(str, ports.free_ports(_number(args[0], "N")))))


def _tool(args):
    if len(args) <= 1:
        for name in args or [ln.name for ln in releases.LINES]:
            line = releases.resolve(name)
            for role, cls in releases.tools_of(line.release):
                print(f"{line.name:<7} {line.release:<9} {role:<17} {cls}")
        return 0
    run = runs.open_run(args[0])
    if not run.exists():
        raise LauncherError(f"{args[0]} holds no Kafka run")
    return _replace(run.tool_command(args[1], args[2:]))


def _kcat(args):
    _count(args, *range(2, 10000), usage="kcat DIR ARGS...")
    return _replace(runs.open_run(args[0]).kcat_command(args[1:]))


def _replace(argv):
    """Runs `argv` in place of this process: its output and exit status are the command's."""
    sys.stdout.flush()
    sys.stderr.flush()
    try:
        os.execvp(argv[0], argv)
    except OSError as e:
        raise LauncherError(f"cannot run {argv[0]}: {e.strerror}", 127)


COMMANDS = {
    "fetch": _fetch,
    "lines": _lines,
    "start": lambda a: (_count(a, 3, usage="start LINE PORT DIR"), _start(a[0], a[2], [a[1]])),
    "cluster": lambda a: (_count(a, 5, usage="cluster LINE PORT1 PORT2 PORT3 DIR"),
                          _start(a[0], a[4], a[1:4])),
    "secured": _secured,
    "stop": _stop,
    "stop-node": _stop_node,
    "start-node": _start_node,
    "create-topic": _create_topic,
    "leader": _leader,
    "bootstrap": _bootstrap,
    "pids": _pids,
    "free-ports": _free_ports,
    "tool": _tool,
    "kcat": _kcat,
}


def main(argv):
    # Output into a pipe that has closed ends the program quietly, as it does a shell script.
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    command = COMMANDS.get(argv[0] if argv else "")
    if command is None:
        sys.stderr.write(USAGE)
        return 2
    try:
        status = command(argv[1:])
    except LauncherError as e:
        if not e.shown:
            print(f"scripts/kafka: {e}", file=sys.stderr, flush=True)
        return e.status
    except KeyboardInterrupt:
        return 130
    return status if isinstance(status, int) else 0
