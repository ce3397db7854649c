#!/usr/bin/python3
"""order-producer against one broker of every Apache Kafka release line that the launcher runs.

For each line: one node (a ZooKeeper beside it before 3.3), then the producer without pause for a
few hundred messages (a) at the line's own protocol version and (b) at the default version, each
on a topic of three partitions made beforehand with the line's own topic tool. A run that
delivers is read back with kcat and checked record by record; a run that cannot deliver is
checked for exactly what the user sees. The lines run in parallel, as many at a time as the
memory budget allows (MATRIX_MEMORY_MIB, default 4096: about 330 MiB per broker and 80 MiB per
ZooKeeper, the heap fixed at 256 MiB). A table of every line's figures ends the output.

With --secured, the lines named there start with the launcher's secured listeners and add two
runs at the line's own version: one over TLS (the SSL listener, the key store the line reads) and
one over SCRAM-SHA-512 inside TLS (SASL_SSL); where a line has no SCRAM (KRaft before 3.5) that
run is PLAIN, and a line without SASL (0.9) has the TLS run alone. --secured-only leaves the
plaintext runs out.

The record checks are those of the real-broker suite (tests/realkafka/realkafka.py).
"""

import argparse
import os
import re
import signal
import sys
import threading
import time
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "realkafka"))
import realkafka as rk  # noqa: E402
import realkafka_secured as rs  # noqa: E402
from realkafka import launcher  # noqa: E402  (the Kafka launcher module, as realkafka finds it)
from harness.kafka import secured  # noqa: E402

# The lines whose TLS and SCRAM runs belong to every CI run; the others' are opt-in.
SECURED_CI = ("0.10.2", "1.1", "2.4", "3.9", "4.3")
SECURED_MESSAGES = 100

BROKER_MIB, ZOOKEEPER_MIB = 330, 80
OUT_OF_BROKERS = "kafka: client has run out of available brokers to talk to: "
# Opening reads each answer with a 30 s deadline and makes four passes over the brokers, 250 ms
# apart.
READ_DEADLINE_S, OPEN_PASSES, PASS_PAUSE_S = 30.0, 4, 0.25


def own_version(release):
    """The protocol version named after a release line: 0.8.2.2 -> 0.8.2.0, 3.9.2 -> 3.9.0."""
    parts = release.split(".")
    return ".".join(parts[:3] + ["0"]) if parts[0] == "0" else ".".join(parts[:2] + ["0"])


def at_least(release, minimum):
    return tuple(map(int, release.split("."))) >= tuple(map(int, minimum.split(".")))


def default_outcome(release):
    """What the default protocol version (0.10.0.0) gives on a line: 'delivers'; 'eof' (4.x
    closes the connection on every produce request); 'refused' (0.8.2 closes it on the
    all-topics metadata request, so opening fails at once); 'deadline' (0.9 cannot read that
    request either but keeps the connection, so opening waits out its read deadlines)."""
    if not at_least(release, "0.9"):
        return "refused"
    if not at_least(release, "0.10"):
        return "deadline"
    if at_least(release, "4.0"):
        return "eof"
    return "delivers"


class Line:
    def __init__(self, name, release, mode, secured=False, plain=True):
        self.name, self.release, self.mode = name, release, mode
        self.secured, self.plain = secured, plain
        self.mib = BROKER_MIB + (ZOOKEEPER_MIB if mode == "zookeeper" else 0)
        self.start_s = None
        self.runs = {}  # "own" / "default" / "tls" / "sasl" -> (name, delivered, failed,
        #                                                        seconds, passed)
        self.total_s = None
        # Set once the line's first producer runs (or the line has failed)
        self.started = threading.Event()


def case(suite, line, key, name, fn, *args):
    """One check of a line through the suite's case runner (which records a failure and goes on);
    the figures of its producer run are kept for the table."""
    got = {}

    def run():
        t0 = time.monotonic()
        try:
            got["p"] = fn(*args)
        finally:
            got["s"] = time.monotonic() - t0

    suite.case(f"matrix.{line.name}.{name}", run)
    if key is not None:
        p = got.get("p")
        messages = len(p.successes) if p else 0
        failures = len(p.failures) if p else 0
        line.runs[key] = (name, messages, failures, got.get("s"), "p" in got)


def open_fails(suite, kafka, line, topic, how):
    """At the default version the broker cannot serve the producer's all-topics metadata
    request: opening fails with the out-of-brokers text, exit status 1, nothing written.
    `how` is 'refused' (the connection closed: EOF, at once) or 'deadline' (no answer: every
    pass waits out its read deadline, then 'i/o timeout')."""
    kafka.create_topic(topic, 3)
    env = {"KAFKA_BROKERS": kafka.bootstrap(), "KAFKA_TOPIC": topic, "SEND_INTERVAL": "0"}
    t0 = time.monotonic()
    p = suite.producer(env, f"{line.name}-{topic}")
    line.started.set()
    status = p.wait_exit(OPEN_PASSES * READ_DEADLINE_S + 60)
    took = time.monotonic() - t0
    c = rk.Checks(f"default version on Kafka {line.release}")
    c.expect(status == 1, f"exit status {status}, expected 1")
    c.expect(len(p.lines) == 2 and rk.STARTED.match(p.lines[0]) is not None,
             f"expected the start-up line and one fatal line: {p.lines}")
    m = rk.FATAL_OPEN.match(p.lines[-1] if p.lines else "")
    ending = "EOF" if how == "refused" else "i/o timeout"
    want = re.escape(OUT_OF_BROKERS) + r"read tcp 127\.0\.0\.1:\d+: " + re.escape(ending)
    c.expect(m is not None and re.fullmatch(want, m[1]) is not None,
             f"fatal line {p.lines[-1:]}, expected the out-of-brokers text with {ending!r}")
    if how == "refused":
        # Seen after 0.8 s; a loaded machine may take a few seconds.
        c.expect(took < 5, f"opening failed after {took:.2f}s, expected at once")
    else:
        due = OPEN_PASSES * READ_DEADLINE_S + (OPEN_PASSES - 1) * PASS_PAUSE_S
        c.expect(abs(took - due) <= 1.0, f"opening failed after {took:.2f}s, due {due:.2f}s")
    records = kafka.read_back(topic)
    c.expect(not records, f"{len(records)} records written")
    print(f"  Kafka {line.release}, default version: exit {status} after {took:.2f}s: "
          f"{p.lines[-1] if p.lines else ''}", flush=True)
    c.done()
    return p


def secured_delivery(suite, kafka, line, listener, mechanism):
    """SECURED_MESSAGES sends at the line's own version over `listener` (with `mechanism`), no
    failure, every record read back through PLAINTEXT as logged. Returns the producer."""
    security = secured.Security.load(kafka.run.dir)
    own = own_version(line.release)
    topic = listener.lower() + (f"-{mechanism.lower()}" if mechanism else "")
    kafka.create_topic(topic, 3)
    env = rs.client_env(security, kafka.run.node(1), listener, mechanism, KAFKA_TOPIC=topic,
                        SEND_INTERVAL="0", KAFKA_VERSION=own)
    p = suite.producer(env, f"{line.name}-{topic}")
    line.started.set()
    try:
        ok = p.wait_for(rk.success_count(SECURED_MESSAGES), 60)
    finally:
        status = p.terminate()
    c = rk.Checks(f"{rs.way_name(listener, mechanism)} at {own} on Kafka {line.release} "
                  f"({security.key_store} key store)")
    c.expect(ok, f"fewer than {SECURED_MESSAGES} deliveries in 60 s:\n{p.log_tail()}")
    c.expect(status == 0, f"exit status {status}")
    c.expect(not p.failures, f"{len(p.failures)} failed sends, first {p.failures[:2]}")
    c.expect(rs.SECURED.match(p.lines[1] if len(p.lines) > 1 else ""),
             f"no secured line after the start-up line: {p.lines[:2]}")
    stamped = at_least(own, "0.10")
    unstamped = (0, None) if not at_least(line.release, "0.10") else (-1, "create")
    rk.check_delivery(c, p, kafka.read_back(topic), expect_stamp=stamped, unstamped=unstamped)
    secret = security.password()
    with open(os.path.join(p.workdir, "stderr.txt"), errors="replace") as f:
        c.expect(secret not in f.read(), "the password shows in the producer's output")
    c.done()
    return p


def sasl_mechanism(release):
    """The secured SASL run's mechanism: SCRAM-SHA-512 where the line holds SCRAM users, else
    PLAIN (KRaft before 3.5); None without SASL (0.9)."""
    mechs = secured.mechanisms(release)
    return "SCRAM-SHA-512" if "SCRAM-SHA-512" in mechs else (mechs[0] if mechs else None)


def check_tools(kafka, line):
    """Every command-line class that the launcher lists for the line (`scripts/kafka tool LINE`)
    is in the line's jars."""
    listed = launcher.tool_classes(line.name)
    classes = {cls: role for role, cls in listed}
    libs = kafka.run.libs
    present = set()
    for jar in os.listdir(libs):
        if jar.endswith(".jar"):
            with zipfile.ZipFile(os.path.join(libs, jar)) as z:
                present.update(n for n in z.namelist() if n.endswith(".class"))
    c = rk.Checks(f"tool classes of Kafka {line.release}")
    c.expect("topics" in classes.values(), f"no topic tool listed: {listed}")
    for cls, role in classes.items():
        c.expect(cls.replace(".", "/") + ".class" in present, f"{role}: {cls} is not in {libs}")
    c.done()


def run_line(suite, line):
    t0 = time.monotonic()
    kafka = suite.kafka(line.name, f"kafka-{line.name}")
    try:
        ok = {}

        def start():
            if line.secured:
                kafka.run = rk.launcher_step(f"starting a secured Kafka {line.name}",
                                             secured.start, line.name, kafka.dir, [0],
                                             os.getpid())
            else:
                kafka.start()
            ok["started"] = True

        suite.case(f"matrix.{line.name}.start", start)
        line.start_s = time.monotonic() - t0
        if not ok:
            return
        case(suite, line, None, "tools", check_tools, kafka, line)
        own = own_version(line.release)
        # Format 0 (below 0.10) has no time stamp: a broker that keeps format 0 gives neither a
        # stamp nor its type.
        stamped = at_least(own, "0.10")
        unstamped = (0, None) if not at_least(line.release, "0.10") else (-1, "create")
        runs = [("own", own, lambda: rk.run_delivery(suite, kafka, own, stamped,
                                                     unstamped=unstamped))]
        outcome = default_outcome(line.release)
        if outcome == "delivers":
            default = lambda: rk.run_delivery(suite, kafka, None, True)
        elif outcome == "eof":
            default = lambda: rk.run_refused(suite, kafka, None)
        else:
            default = lambda: open_fails(suite, kafka, line, "row-default", outcome)
        # The long wait of the default run on 0.9 goes first, while the other lines start.
        runs.insert(0 if outcome == "deadline" else 1, ("default", "default", default))
        if not line.plain:
            runs = []
        if line.secured:
            runs.append(("tls", "tls-" + secured.key_store(line.release).lower(),
                         lambda: secured_delivery(suite, kafka, line, "SSL", None)))
            mechanism = sasl_mechanism(line.release)
            if mechanism:
                runs.append(("sasl", mechanism.lower(), lambda: secured_delivery(
                    suite, kafka, line, "SASL_SSL", mechanism)))
        if outcome != "deadline" or not line.plain:
            line.started.set()
        for key, name, fn in runs:
            case(suite, line, key, name, fn)
    finally:
        line.started.set()
        try:
            kafka.stop()
        except rk.CheckFailed as e:
            suite.failed(f"matrix.{line.name}.stop", str(e))
        line.total_s = time.monotonic() - t0


class Memory:
    """Peak resident memory of the brokers and ZooKeepers under the suite's folder."""

    def __init__(self, folder):
        self.folder, self.peak, self.stop = folder, 0, threading.Event()
        self.thread = threading.Thread(target=self._sample, daemon=True)
        self.thread.start()

    def _sample(self):
        marker = self.folder.encode()
        while not self.stop.wait(1.0):
            total = 0
            for pid in os.listdir("/proc"):
                if not pid.isdigit():
                    continue
                try:
                    with open(f"/proc/{pid}/cmdline", "rb") as f:
                        cmd = f.read()
                    if not cmd.split(b"\0", 1)[0].endswith(b"java") or marker not in cmd:
                        continue
                    with open(f"/proc/{pid}/status") as f:
                        for row in f:
                            if row.startswith("VmRSS:"):
                                total += int(row.split()[1])
                except OSError:
                    continue
            self.peak = max(self.peak, total)


def schedule(suite, lines, budget_mib):
    """Runs the lines in order, each as soon as the memory it needs fits the budget beside the
    ones running (one line always runs, whatever its need). The first line, the longest, starts
    its broker and its producer alone, so that its long run is not delayed by the other
    brokers' start-up."""
    cond = threading.Condition()
    state = {"used": 0, "running": 0}

    def job(line):
        try:
            run_line(suite, line)
        finally:
            with cond:
                state["used"] -= line.mib
                state["running"] -= 1
                cond.notify_all()

    threads = []
    for line in lines:
        with cond:
            while state["running"] and state["used"] + line.mib > budget_mib:
                cond.wait()
            state["used"] += line.mib
            state["running"] += 1
        t = threading.Thread(target=job, args=(line,), daemon=True)
        t.start()
        threads.append(t)
        if len(threads) == 1:
            line.started.wait()
    for t in threads:
        t.join()


def table(lines):
    """One row per line: its broker's start time, then for each run the sends logged as
    delivered and as failed, the run's time and whether its checks passed."""
    def secs(x):
        return "-" if x is None else f"{x:.1f}s"

    def run(line, key):
        r = line.runs.get(key)
        if r is None:
            return ["-", "-", "-", "not run"]
        _, delivered, failed, took, passed = r
        return [str(delivered), str(failed), secs(took), "pass" if passed else "FAIL"]

    def over(line, key):
        r = line.runs.get(key)
        return "-" if r is None else f"{r[0]} {r[1]} {'pass' if r[4] else 'FAIL'}"

    head = ["line", "release", "mode", "start", "own", "ok", "failed", "time", "",
            "default", "ok", "failed", "time", "", "tls", "sasl", "total"]
    rows = [head] + [[ln.name, ln.release, ln.mode, secs(ln.start_s), own_version(ln.release),
                      *run(ln, "own"), default_outcome(ln.release), *run(ln, "default"),
                      over(ln, "tls"), over(ln, "sasl"), secs(ln.total_s)] for ln in lines]
    widths = [max(len(r[i]) for r in rows) for i in range(len(head))]
    return "\n".join("  ".join(c.ljust(w) for c, w in zip(r, widths)).rstrip() for r in rows)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--binary", required=True, help="order-producer executable")
    ap.add_argument("--kafka", help="not needed: the brokers come from the launcher module "
                    "(accepted for older command lines)")
    ap.add_argument("--config", required=True, help="configuration copied into each run")
    ap.add_argument("--keep", action="store_true", help="keep the run folder")
    ap.add_argument("--secured", default="none",
                    help="the lines with TLS and SASL runs: none, ci (" + " ".join(SECURED_CI)
                    + "), others (every other line from 0.9 on), all, or a comma-separated list")
    ap.add_argument("--secured-only", action="store_true",
                    help="the TLS and SASL runs alone, on the --secured lines alone")
    ap.add_argument("lines", nargs="*", help="lines to run (default: every line)")
    args = ap.parse_args()
    args.binary = os.path.abspath(args.binary)
    os.environ["KAFKA_HEAP"] = "-Xms256m -Xmx256m"

    def interrupted(*_):
        raise KeyboardInterrupt()

    signal.signal(signal.SIGTERM, interrupted)
    with_tls = [ln.name for ln in launcher.lines() if secured.listeners_of(ln.release, "", "", "")]
    chosen = {"none": [], "ci": list(SECURED_CI), "all": with_tls,
              "others": [n for n in with_tls if n not in SECURED_CI]}.get(
        args.secured, args.secured.split(","))
    known = [Line(ln.name, ln.release, launcher.mode(ln.release), ln.name in chosen,
                  not args.secured_only) for ln in launcher.lines()]
    lines = [ln for ln in known if (not args.lines or ln.name in args.lines
                                    or ln.release in args.lines)
             and (ln.secured or not args.secured_only)]
    if not lines:
        print(f"no such line among {[ln.name for ln in known]}")
        return 2
    # Every line's jars in one parallel fetch before any broker starts.
    t0 = time.monotonic()
    launcher.fetch([ln.name for ln in lines])
    fetch_s = time.monotonic() - t0
    suite = rk.Suite(args)
    memory = Memory(suite.tmp)
    budget = int(os.environ.get("MATRIX_MEMORY_MIB", "4096"))
    try:
        schedule(suite, sorted(lines, key=lambda ln: default_outcome(ln.release) != "deadline"),
                 budget)
    finally:
        memory.stop.set()
    print(table(lines))
    print(f"jars fetched or found in {fetch_s:.1f}s; lines run in "
          f"{time.monotonic() - t0 - fetch_s:.1f}s within {budget} MiB; peak resident memory of "
          f"the brokers and ZooKeepers {memory.peak / 1024:.0f} MiB", flush=True)
    return suite.finish()


if __name__ == "__main__":
    sys.exit(main())
