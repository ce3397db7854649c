#!/usr/bin/python3
"""order-producer against real Apache Kafka brokers, read back with kcat.

Each subcommand is one test (ctest runs them one at a time) and exits non-zero when a check fails:

  rows LINE        every protocol version row on one broker of LINE (3.9 or 4), one topic per row,
                   plus topic auto-creation; on 3.9 also a version below 0.8.2, on 4 what a user
                   sees with a refused version
  no-broker        opening against a port where nothing listens
  broker-restart   a single broker stopped during the run and started again
  leader-move MODE three brokers, topic of 3 partitions and replication factor 3; the leader of
                   partition 0 is stopped (MODE term: SIGTERM, controlled shutdown; MODE kill:
                   SIGKILL) and started again while order-producer sends without pause
  run-script       scripts/run on a terminal: local broker on port 9092, success lines, then
                   Ctrl-C on the terminal, and in a second run a SIGTERM to the script
                   (skipped, status 77, when port 9092 is already taken)

Brokers come from the Kafka launcher (tools/harness/kafka, which fetches the jars through Maven
on first use).
Only the Python standard library is used.
"""

import argparse
import collections
import json
import os
import pty
import re
import signal
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from harness import kafka as launcher  # noqa: E402
from harness.tally import Tally  # noqa: E402

STAMP = r"\d{4}/\d\d/\d\d \d\d:\d\d:\d\d "
SUCCESS = re.compile("^" + STAMP + r"发送成功: 分区=(-?\d+), 偏移量=(-?\d+), 数据=(.*)$")
FAILURE = re.compile("^" + STAMP + r"发送失败: topic=(.*?), 数据=(.*?), 错误=(.*)$")
FATAL_OPEN = re.compile("^" + STAMP + r"创建Kafka生产者失败: (.*)$")
STARTED = re.compile("^" + STAMP + r"启动订单生产者: brokers=\[(.*)\], topic=(.*), 发送间隔=(.*)$")
TERMINATING = re.compile("^" + STAMP + r"接收到终止信号，关闭生产者\.\.\.$")
LINE_START = re.compile("^" + STAMP)


class CheckFailed(Exception):
    pass


class Checks:
    """Collects failed expectations of one case; a case fails with all of them listed."""

    def __init__(self, name):
        self.name = name
        self.problems = []

    def expect(self, ok, text):
        if not ok:
            self.problems.append(text)
        return ok

    def done(self):
        if self.problems:
            shown = self.problems[:15]
            more = len(self.problems) - len(shown)
            text = "\n  ".join(shown) + (f"\n  ... and {more} more" if more else "")
            raise CheckFailed(f"{self.name}:\n  {text}")


# ---------------------------------------------------------------------------------------------
# Brokers


def launcher_step(what, fn, *args):
    """A step of the Kafka launcher; its failure fails the case."""
    try:
        return fn(*args)
    except launcher.LauncherError as e:
        raise CheckFailed(f"{what} failed: {e}")


class Kafka:
    """One run folder of the Kafka launcher: a single node or a three-node cluster. The nodes
    stop by themselves should this process die without stopping them."""

    def __init__(self, line, folder, nodes=1):
        self.line, self.dir, self.nodes = line, folder, nodes
        self.run = launcher.open_run(folder, owner_pid=os.getpid())

    def start(self):
        """Starts the node(s) on free ports. A port that another program takes between the draw
        and the broker's bind fails the start: the second attempt draws again in a fresh folder
        (the first one is kept for its logs)."""
        base = self.dir
        for attempt in (1, 2):
            self.dir = base if attempt == 1 else base + "-again"
            try:
                self.run = launcher_step(f"starting Kafka {self.line} in {self.dir}",
                                         launcher.start, self.line, self.dir, [0] * self.nodes,
                                         os.getpid())
                return
            except CheckFailed as e:
                if attempt == 2:
                    raise
                self.run = launcher.open_run(self.dir, owner_pid=os.getpid())
                try:
                    self.stop()
                except CheckFailed:
                    pass
                print(f"  first start failed, starting again:\n{e}", flush=True)

    def stop(self):
        if self.run.exists():
            launcher_step(f"stopping {self.dir}", self.run.stop)

    def stop_node(self, node, kill=False):
        launcher_step(f"stopping node {node}", self.run.stop_node, node, kill)

    def start_node(self, node):
        launcher_step(f"starting node {node} again", self.run.start_node, node)

    def create_topic(self, topic, partitions=3, replication=1):
        launcher_step(f"creating topic {topic}", self.run.create_topic, topic, partitions,
                      replication)

    def leader(self, topic, partition):
        return self.run.leader(topic, partition)

    def bootstrap(self):
        return self.run.bootstrap()

    def port(self, node=1):
        return self.run.port(node)

    def truncated(self, node, topic):
        """What node N dropped from its copies of the topic when it came back as a follower:
        {partition: (first dropped offset, its log end before)}, read from the broker's log of
        its latest start. With acks=1 a leader acknowledges a write that no follower holds yet;
        when another replica takes over, those offsets are given to new writes and the old
        leader cuts them off its own log here."""
        ends, cuts = {}, {}
        name = re.escape(topic)
        with open(os.path.join(self.dir, f"n{node}", "logs", "server.log"), errors="replace") as f:
            for line in f:
                m = re.search(rf"Follower {name}-(\d+) starts at leader epoch \d+ from offset "
                              r"(\d+)", line)
                if m:
                    ends.setdefault(int(m[1]), int(m[2]))
                m = re.search(rf"\[UnifiedLog partition={name}-(\d+), dir=[^]]*\] "
                              r"Truncating to offset (\d+)", line)
                if m:
                    cuts.setdefault(int(m[1]), int(m[2]))
        return {p: (cut, ends.get(p, cut)) for p, cut in cuts.items()}

    def read_back(self, topic):
        """Every record of the topic: {(partition, offset): Record}."""
        # The launcher's kcat command line adds the options that the broker's line needs.
        kcat = self.run.kcat_command(["-C", "-t", topic, "-o", "beginning", "-e", "-q"])
        out = subprocess.run(kcat + ["-f", r"%p\t%o\t%T\t%K\t%S\t%s\n"], capture_output=True,
                             timeout=120)
        if out.returncode != 0:
            raise CheckFailed(f"kcat -C failed on {topic}: {out.stderr.decode(errors='replace')}")
        # The JSON form names the timestamp type, which the -f tokens do not.
        js = subprocess.run(kcat + ["-J"], capture_output=True, timeout=120)
        tstype = {}
        for raw in js.stdout.decode().splitlines():
            if raw.strip():
                m = json.loads(raw)
                tstype[(m["partition"], m["offset"])] = m.get("tstype")
        records = {}
        for raw in out.stdout.decode().split("\n"):
            if not raw:
                continue
            p, o, ts, keylen, vlen, value = raw.split("\t", 5)
            key = (int(p), int(o))
            records[key] = Record(int(p), int(o), int(ts), int(keylen), int(vlen), value,
                                  tstype.get(key))
        return records


Record = collections.namedtuple("Record", "partition offset ts keylen vlen value tstype")


# ---------------------------------------------------------------------------------------------
# The producer process


class Producer:
    """order-producer in its own working directory; its stderr lines parsed as they arrive."""

    def __init__(self, binary, config_text, env, workdir):
        os.makedirs(workdir, exist_ok=True)
        self.workdir = workdir
        if config_text is not None:
            with open(os.path.join(workdir, "config.toml"), "w") as f:
                f.write(config_text)
        full = {k: v for k, v in os.environ.items()
                if k not in ("KAFKA_BROKERS", "KAFKA_TOPIC", "SEND_INTERVAL", "KAFKA_VERSION",
                             "KAFKA_RETRY_MAX", "KAFKA_RETRY_BACKOFF_MS")}
        full.update({k: v for k, v in env.items() if v is not None})
        self.successes = []  # (monotonic time, partition, offset, value)
        self.failures = []  # (monotonic time, topic, value, error, index in lines)
        self.lines = []  # every log line, continuation lines folded in
        self.cond = threading.Condition()
        self.start_ms = int(time.time() * 1000)
        self.proc = subprocess.Popen([binary], cwd=workdir, env=full, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        self.end_ms = None
        self.status = None

    def _read(self):
        with open(os.path.join(self.workdir, "stderr.txt"), "wb") as copy:
            for raw in self.proc.stderr:
                copy.write(raw)
                copy.flush()
                self._take(raw.decode("utf-8", errors="replace").rstrip("\n"), time.monotonic())
        with self.cond:
            self.cond.notify_all()

    def _take(self, text, now):
        with self.cond:
            if self.lines and not LINE_START.match(text):
                # An error text that spans lines belongs to the line before.
                self.lines[-1] += "\n" + text
                if self.failures and self.failures[-1][4] == len(self.lines) - 1:
                    f = self.failures[-1]
                    self.failures[-1] = (f[0], f[1], f[2], f[3] + "\n" + text, f[4])
            else:
                self.lines.append(text)
                m = SUCCESS.match(text)
                if m:
                    self.successes.append((now, int(m[1]), int(m[2]), m[3]))
                m = FAILURE.match(text)
                if m:
                    self.failures.append((now, m[1], m[2], m[3], len(self.lines) - 1))
            self.cond.notify_all()

    def wait_for(self, predicate, timeout):
        """Until predicate(self) holds, the process ends, or the timeout; returns predicate()."""
        end = time.monotonic() + timeout
        with self.cond:
            while not predicate(self):
                left = end - time.monotonic()
                if left <= 0 or (self.proc.poll() is not None and not self.reader.is_alive()):
                    break
                self.cond.wait(min(left, 0.2))
            return predicate(self)

    def wait_exit(self, timeout):
        try:
            self.status = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.status = self.proc.wait()
            raise CheckFailed(f"order-producer did not exit within {timeout}s; killed")
        finally:
            self.reader.join(10)
            self.end_ms = int(time.time() * 1000)
        return self.status

    def terminate(self, timeout=60):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        return self.wait_exit(timeout)

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()

    def log_tail(self, n=12):
        with self.cond:
            return "\n".join(self.lines[-n:])


def success_count(n):
    return lambda p: len(p.successes) >= n


def check_delivery(c, producer, records, expect_stamp=True, partitions=3,
                   unstamped=(-1, "create")):
    """Every logged success is in the topic at its partition and offset, with that value, a null
    key and a create-time stamp within the run; the topic holds nothing that was not logged.
    Without a stamp (format 0) each record reads back as `unstamped`, (time stamp, type): a broker
    that stores format 1 or later gives it -1 of create time; one that keeps format 0 has neither
    (kcat shows 0 and no type)."""
    logged = {}
    for _, p, o, value in producer.successes:
        c.expect((p, o) not in logged, f"offset {p}/{o} logged twice")
        logged[(p, o)] = value
    for (p, o), value in logged.items():
        r = records.get((p, o))
        if not c.expect(r is not None, f"logged as delivered, not in the topic: {p}/{o} {value!r}"):
            continue
        c.expect(r.value == value, f"{p}/{o}: topic holds {r.value!r}, log says {value!r}")
        c.expect(r.keylen == -1, f"{p}/{o}: key length {r.keylen}, expected a null key")
        if expect_stamp:
            c.expect(r.tstype == "create", f"{p}/{o}: timestamp type {r.tstype}, expected create")
            c.expect(producer.start_ms <= r.ts <= producer.end_ms,
                     f"{p}/{o}: timestamp {r.ts} outside the run "
                     f"[{producer.start_ms}, {producer.end_ms}]")
        else:
            c.expect((r.ts, r.tstype) == unstamped,
                     f"{p}/{o}: timestamp {r.ts} of type {r.tstype}, expected {unstamped[0]} of "
                     f"type {unstamped[1]} (format 0 has none)")
    unlogged = sorted(set(records) - set(logged))
    c.expect(not unlogged, f"{len(unlogged)} record(s) in the topic never logged as delivered, "
                           f"first {unlogged[:3]}")
    used = {p for p, _ in logged}
    c.expect(used == set(range(partitions)), f"partitions used {sorted(used)}, "
                                             f"expected all of 0..{partitions - 1}")


# ---------------------------------------------------------------------------------------------
# Cases


class Suite:
    def __init__(self, args):
        self.args = args
        self.tmp = tempfile.mkdtemp(prefix="realkafka-")
        with open(args.config) as f:
            self.config = f.read()
        self.tally = Tally(failures=CheckFailed)

    def kafka(self, line, name, nodes=1):
        return Kafka(line, os.path.join(self.tmp, name), nodes)

    def producer(self, env, name, config=None):
        return Producer(self.args.binary, self.config if config is None else config, env,
                        os.path.join(self.tmp, "run-" + name))

    def case(self, name, fn, *a):
        """Runs one case; a failure is recorded and the next case still runs."""
        self.tally.case(name, fn, *a)

    def failed(self, name, text):
        """Records a failure outside a case (setting up, stopping)."""
        self.tally.record(name, text)

    def finish(self):
        status = self.tally.report()
        if not status and not self.args.keep:
            subprocess.run(["rm", "-rf", self.tmp])
        else:
            print(f"files kept in {self.tmp}")
        return status


# Protocol version rows: (KAFKA_VERSION or None for the default, lines that take it, stamped).
# Format 0 (below 0.10.0.0) carries no timestamp.
ROWS = [
    ("0.9.0.0", {"3.9"}, False),
    (None, {"3.9"}, True),  # 0.10.0.0, the default
    ("0.11.0.0", {"3.9", "4"}, True),
    ("1.0.0", {"3.9", "4"}, True),
    ("2.4.0", {"3.9", "4"}, True),
    ("3.9.0", {"3.9", "4"}, True),
]
MESSAGES = 300


def topic_name(prefix, version):
    return prefix + "-" + (version or "default").replace(".", "_")


def send_until(suite, kafka, topic, version, until, timeout=60):
    """Runs order-producer on the topic without pause until `until` holds (or the timeout),
    then stops it with SIGTERM. Returns the producer, whether `until` held, and the status."""
    env = {"KAFKA_BROKERS": kafka.bootstrap(), "KAFKA_TOPIC": topic, "SEND_INTERVAL": "0",
           "KAFKA_VERSION": version}
    p = suite.producer(env, f"{kafka.line}-{topic}")
    try:
        ok = p.wait_for(until, timeout)
    finally:
        status = p.terminate()
    return p, ok, status


# What a send to a topic that the broker is still creating may fail with: codes 3, 5 and 6.
CREATION_FAILURES = (
    "kafka server: Request was for a topic or partition that does not exist on this broker",
    "kafka server: In the middle of a leadership election",
    "kafka server: Tried to send a message to a replica that is not the leader",
)


def run_delivery(suite, kafka, version, stamped, create=True, count=MESSAGES,
                 unstamped=(-1, "create")):
    """`count` sends, all delivered and all in the topic as logged. Without `create` the topic
    does not exist before the first send: the broker creates it (with scripts/kafka's
    num.partitions=3) when the producer's metadata request names it. Returns the producer."""
    topic = topic_name("row" if create else "auto", version)
    if create:
        kafka.create_topic(topic, 3)
    p, ok, status = send_until(suite, kafka, topic, version, success_count(count))
    what = "version" if create else "auto-creation with version"
    c = Checks(f"{what} {version or 'default'} on Kafka {kafka.line}")
    c.expect(ok, f"fewer than {count} deliveries in 60 s; last lines:\n{p.log_tail()}")
    c.expect(status == 0, f"exit status {status}")
    failures = p.failures
    if not create and p.successes:
        # While the broker creates the topic its partitions have no leader yet, or a leader that
        # has not taken up its replica: the first sends may fail with those codes (on a slow
        # machine longer than the four metadata passes), never a send after the first success.
        first = p.successes[0][0]
        failures = [f for f in p.failures
                    if f[0] > first or not any(f[3].startswith(t) for t in CREATION_FAILURES)]
    c.expect(not failures, f"{len(failures)} failed sends, first: {failures[:2]}")
    c.expect(TERMINATING.match(p.lines[-1] if p.lines else ""),
             f"last line is not the termination line: {p.lines[-1:]}")
    check_delivery(c, p, kafka.read_back(topic), expect_stamp=stamped, unstamped=unstamped)
    c.done()
    return p


def run_refused(suite, kafka, version):
    """A version whose produce request the 4.x broker no longer takes: the broker drops the
    connection; what the user sees is recorded here. Returns the producer."""
    topic = topic_name("refused", version)
    kafka.create_topic(topic, 3)
    p, _, status = send_until(suite, kafka, topic, version,
                              lambda q: len(q.failures) >= 5 or q.successes)
    c = Checks(f"refused version {version or 'default'} on Kafka {kafka.line}")
    c.expect(STARTED.match(p.lines[0] if p.lines else "") is not None,
             f"no start-up line: {p.lines[:2]}")
    c.expect(not p.successes, f"{len(p.successes)} sends logged as delivered")
    c.expect(len(p.failures) >= 5, f"fewer than 5 failure lines; last lines:\n{p.log_tail()}")
    c.expect(status == 0, f"exit status {status}: the loop should go on and stop in order")
    errors = collections.Counter(f[3] for f in p.failures)
    for f in p.failures:
        c.expect(f[1] == topic, f"failure names topic {f[1]!r}")
    for text in errors:
        c.expect(re.fullmatch(r"read tcp 127\.0\.0\.1:\d+: (EOF|connection reset by peer)", text),
                 f"error text {text!r}, expected the broker closing the connection")
    records = kafka.read_back(topic)
    c.expect(not records, f"{len(records)} records written")
    pace = ((p.failures[-1][0] - p.failures[0][0]) / (len(p.failures) - 1)
            if len(p.failures) > 1 else 0)
    print(f"  Kafka {kafka.line}, version {version or 'default (0.10.0.0)'}: exit {status}, "
          f"{len(p.failures)} failure lines, one every {pace:.2f}s, errors {dict(errors)}")
    print("  first lines:\n    " + "\n    ".join(p.lines[:3]))
    c.done()
    return p


def run_too_old(suite, kafka):
    """Below 0.8.2.0 every request is refused before it is written: a reachable broker still
    leaves opening with the bare out-of-brokers text."""
    env = {"KAFKA_BROKERS": kafka.bootstrap(), "SEND_INTERVAL": "0", "KAFKA_VERSION": "0.8.1.1"}
    p = suite.producer(env, f"{kafka.line}-too-old")
    status = p.wait_exit(60)
    c = Checks(f"version 0.8.1.1 on Kafka {kafka.line}")
    c.expect(status == 1, f"exit status {status}, expected 1")
    c.expect(len(p.lines) == 2 and FATAL_OPEN.match(p.lines[1])
             and FATAL_OPEN.match(p.lines[1])[1]
             == "kafka: client has run out of available brokers to talk to",
             f"expected the start-up line and the bare out-of-brokers line: {p.lines}")
    print(f"  {p.lines[-1] if p.lines else ''}")
    c.done()


def cmd_rows(suite):
    line = suite.args.line
    kafka = suite.kafka(line, f"kafka-{line}")
    try:
        kafka.start()
        for version, lines, stamped in ROWS:
            if line in lines:
                suite.case(f"rows.{line}.{version or 'default'}", run_delivery, suite, kafka,
                           version, stamped)
        suite.case(f"rows.{line}.autocreate", run_delivery, suite, kafka,
                   None if line == "3.9" else "2.4.0", True, False, 50)
        if line == "3.9":
            suite.case(f"rows.{line}.too-old", run_too_old, suite, kafka)
        if line == "4":
            for version in (None, "0.9.0.0"):
                suite.case(f"rows.{line}.refused.{version or 'default'}", run_refused, suite,
                           kafka, version)
    finally:
        kafka.stop()


def cmd_no_broker(suite):
    def case():
        port = launcher.free_ports(1)[0]
        env = {"KAFKA_BROKERS": f"127.0.0.1:{port}", "SEND_INTERVAL": "0"}
        t0 = time.monotonic()
        p = suite.producer(env, "no-broker")
        status = p.wait_exit(120)
        took = time.monotonic() - t0
        c = Checks("no broker")
        c.expect(status == 1, f"exit status {status}, expected 1")
        c.expect(len(p.lines) == 2, f"expected the start-up line and one fatal line: {p.lines}")
        m = FATAL_OPEN.match(p.lines[-1] if p.lines else "")
        want = "kafka: client has run out of available brokers to talk to: "
        c.expect(m is not None and m[1].startswith(want) and len(m[1]) > len(want),
                 f"fatal line: {p.lines[-1:]}")
        # Four passes, 250 ms apart.
        c.expect(0.7 <= took < 10, f"took {took:.2f}s, expected about 0.75 s")
        print(f"  {p.lines[-1] if p.lines else ''} (after {took:.2f}s)")
        c.done()

    suite.case("no-broker", case)


# What a send may fail with while its broker is away: the producer's own texts and the network
# layer's (dial, read and write failures).
KNOWN_FAILURES = ("kafka: client has run out of available brokers to talk to",
                  "circuit breaker is open", "kafka: broker not connected", "dial tcp ",
                  "read tcp ", "write tcp ", "kafka server: ")


def cmd_broker_restart(suite):
    def case():
        kafka = suite.kafka("3.9", "kafka-restart")
        try:
            kafka.start()
            topic = "restart"
            kafka.create_topic(topic, 3)
            env = {"KAFKA_BROKERS": kafka.bootstrap(), "KAFKA_TOPIC": topic,
                   "SEND_INTERVAL": "20ms"}
            p = suite.producer(env, "restart")
            try:
                c = Checks("broker stopped and started again")
                c.expect(p.wait_for(success_count(50), 60), f"no start:\n{p.log_tail()}")
                t_stop = time.monotonic()
                kafka.stop_node(1)
                c.expect(p.wait_for(lambda q: len(q.failures) >= 3, 60),
                         f"no failure lines while the broker is down:\n{p.log_tail()}")
                before = len(p.successes)
                kafka.start_node(1)
                t_up = time.monotonic()
                recovered = p.wait_for(success_count(before + 50), 90)
                c.expect(recovered, f"no recovery after the restart:\n{p.log_tail()}")
            finally:
                status = p.terminate()
            c.expect(status == 0, f"exit status {status}")
            down = [f for f in p.failures if f[0] >= t_stop]
            errors = collections.Counter(f[3] for f in down)
            for text in errors:
                c.expect(text.startswith(KNOWN_FAILURES), f"unexpected error text {text!r}")
            c.expect(not p.failures[:1] or p.failures[0][0] >= t_stop,
                     f"a send failed before the stop: {p.failures[:1]}")
            resumed = [s[0] for s in p.successes if s[0] > t_up]
            print(f"  while down: {len(down)} failure lines, errors {dict(errors)}")
            if resumed:
                print(f"  first success {resumed[0] - t_up:.2f}s after the broker served again")
            # A stopped broker flushes its log: nothing delivered may be lost, but a send whose
            # answer the stop cut off may be written although logged as failed.
            records = kafka.read_back(topic)
            logged = {(s[1], s[2]): s[3] for s in p.successes}
            missing = [k for k, v in logged.items() if k not in records or records[k].value != v]
            c.expect(not missing, f"delivered but missing: {missing[:5]}")
            extra = sorted(set(records) - set(logged))
            failed_values = collections.Counter(f[2] for f in p.failures)
            for k in extra:
                c.expect(failed_values[records[k].value] > 0,
                         f"record {k} neither logged as delivered nor as failed")
            print(f"  delivered {len(p.successes)}, failed {len(p.failures)}, "
                  f"written though logged as failed {len(extra)}")
            c.done()
        finally:
            kafka.stop()

    suite.case("broker-restart", case)


def big_vocabulary(example):
    """The example configuration's [kafka] table (its re-send settings, as a user runs it) with
    an order vocabulary whose lines rarely repeat, so that a record's value tells which send it
    came from (duplicates and losses are then countable by value)."""
    kafka = example.split("\n[order]", 1)[0]
    parts = [kafka, "\n[order]\n", "scores = [" + ", ".join(map(str, range(1000))) + "]\n",
             'valids = ["Y", "N"]\n']
    for c in range(40):
        items = ", ".join(f'"i{c}_{i}"' for i in range(100))
        parts.append(f'\n[[order.categories]]\nname = "c{c}"\nitems = [{items}]\n')
    return "".join(parts)


def cmd_leader_move(suite):
    mode = suite.args.mode

    def case():
        kafka = suite.kafka("3.9", f"cluster-{mode}", nodes=3)
        try:
            kafka.start()
            topic = f"moves-{mode}"
            kafka.create_topic(topic, 3, 3)
            env = {"KAFKA_BROKERS": kafka.bootstrap(), "KAFKA_TOPIC": topic, "SEND_INTERVAL": "0"}
            p = suite.producer(env, f"moves-{mode}", config=big_vocabulary(suite.config))
            c = Checks(f"leader move ({mode})")
            timeline = {}
            try:
                c.expect(p.wait_for(success_count(200), 60), f"no start:\n{p.log_tail()}")
                time.sleep(2)
                victim = kafka.leader(topic, 0)
                c.expect(victim > 0, "partition 0 has no leader")
                timeline["stop"] = time.monotonic()
                kafka.stop_node(victim, kill=(mode == "kill"))
                timeline["stopped"] = time.monotonic()
                time.sleep(12 if mode == "kill" else 4)  # past the broker session time-out
                timeline["restart"] = time.monotonic()
                kafka.start_node(victim)
                timeline["served"] = time.monotonic()
                time.sleep(5)
                n = len(p.successes)
                c.expect(p.wait_for(success_count(n + 200), 60), f"no sends after the restart")
            finally:
                status = p.terminate()
            c.expect(status == 0, f"exit status {status}")
            fig = leader_move_figures(p, kafka.read_back(topic), timeline,
                                      kafka.truncated(victim, topic))
            print(f"  node {victim} stopped by {'SIGKILL' if mode == 'kill' else 'SIGTERM'} "
                  f"({timeline['stopped'] - timeline['stop']:.1f}s to exit), "
                  f"down {timeline['served'] - timeline['stopped']:.1f}s")
            print("  " + json.dumps(fig))
            if suite.args.figures:
                with open(suite.args.figures, "w") as f:
                    json.dump(dict(fig, mode=mode), f, indent=1)
            c.expect(fig["delivered"] > 0, "nothing delivered")
            # A delivered message may be missing only where the stopped leader's own log says
            # that it cut those offsets off after another replica had taken over (acks=1).
            c.expect(fig["missing_unexplained"] == 0,
                     f"{fig['missing_unexplained']} delivered messages missing that no broker "
                     f"truncation explains: {fig['missing_sample']}")
            c.expect(fig["duplicates"] == 0 or mode == "kill",
                     f"{fig['duplicates']} duplicates after a controlled shutdown")
            c.done()
        finally:
            kafka.stop()

    suite.case(f"leader-move.{mode}", case)


def leader_move_figures(p, records, timeline, truncated):
    missing, unexplained, seen, logged_twice = [], [], set(), 0
    for _, part, off, value in p.successes:
        r = records.get((part, off))
        if r is None or r.value != value:
            missing.append((part, off))
            cut = truncated.get(part)
            if cut is None or not cut[0] <= off < cut[1]:
                unexplained.append((part, off))
        logged_twice += (part, off) in seen
        seen.add((part, off))
    in_topic = collections.Counter(r.value for r in records.values())
    delivered_values = collections.Counter(s[3] for s in p.successes)
    failed_values = collections.Counter(f[2] for f in p.failures)
    duplicates = written_failed = 0
    for value, n in in_topic.items():
        extra = n - delivered_values[value]
        if extra > 0:
            # Beyond the deliveries: first count sends logged as failed that still got written,
            # the rest are copies of one send (a re-send after an answer that was lost).
            w = min(extra, failed_values[value])
            written_failed += w
            duplicates += extra - w
    times = [s[0] for s in p.successes]
    gaps = [b - a for a, b in zip(times, times[1:])]
    longest = max(gaps) if gaps else 0.0
    at = times[gaps.index(longest)] if gaps else 0.0
    errors = collections.Counter(re.sub(r"\d+", "N", f[3]) for f in p.failures)
    return {
        "delivered": len(p.successes),
        "failed": len(p.failures),
        "delivered_missing": len(missing),
        "missing_unexplained": len(unexplained),
        "missing_sample": (unexplained or missing)[:5],
        "truncated_by_broker": {str(k): list(v) for k, v in sorted(truncated.items())
                                if v[1] > v[0]},
        "offsets_logged_twice": logged_twice,
        "duplicates": duplicates,
        "written_though_failed": written_failed,
        "records_in_topic": len(records),
        "longest_gap_s": round(longest, 3),
        "gap_starts_after_stop_s": round(at - timeline["stop"], 2) if gaps else None,
        "failures_span_s": round(p.failures[-1][0] - p.failures[0][0], 2) if p.failures else 0,
        "errors": dict(errors.most_common(6)),
    }


SKIPPED = 77  # ctest's SKIP_RETURN_CODE for this suite


def listening(port):
    out = subprocess.run(["ss", "-Hltn", f"sport = :{port}"], capture_output=True, text=True)
    return bool(out.stdout.strip())


def cmd_run_script(suite):
    """scripts/run on a terminal of its own, as a user starts it: with no KAFKA_BROKERS and
    nothing on port 9092 it starts a local broker there, the producer's success lines follow,
    and a Ctrl-C on the terminal (or a SIGTERM to the script) stops the producer in order and
    then that broker."""
    if listening(9092):
        print("SKIP port 9092 is taken: scripts/run would use what listens there")
        return SKIPPED
    try:
        for end in os.openpty():
            os.close(end)
    except OSError as e:
        print(f"SKIP no terminal to run scripts/run on: {e}")
        return SKIPPED
    env = {k: v for k, v in os.environ.items()
           if not k.startswith("KAFKA_") and k != "SEND_INTERVAL"}
    env["BUILD_DIR"] = suite.args.build_dir
    broker_dir = os.path.join(suite.args.build_dir, "run-kafka")

    def case(how):
        lines, cond = [], threading.Condition()

        def wait_line(pattern, timeout):
            end = time.monotonic() + timeout
            with cond:
                while True:
                    for i, text in enumerate(lines):
                        if re.search(pattern, text):
                            return i
                    left = end - time.monotonic()
                    if left <= 0:
                        return None
                    cond.wait(min(left, 0.2))

        pid, fd = pty.fork()
        if pid == 0:
            try:
                os.execve(suite.args.run, [suite.args.run], env)
            finally:
                os._exit(127)

        def read():
            pending = b""
            while True:
                try:
                    chunk = os.read(fd, 4096)
                except OSError:
                    chunk = b""
                if not chunk:
                    break
                pending += chunk
                *done, pending = pending.split(b"\n")
                with cond:
                    lines.extend(d.decode("utf-8", "replace").rstrip("\r") for d in done)
                    cond.notify_all()

        reader = threading.Thread(target=read, daemon=True)
        reader.start()
        status, broker_pid = None, None
        c = Checks(f"scripts/run stopped by {how}")
        try:
            started = wait_line(r"^kafka 3\.9\.\d+ node 1: 127\.0\.0\.1:9092 pid \d+$", 240)
            if c.expect(started is not None, "no broker started on 127.0.0.1:9092:\n"
                                             + "\n".join(lines[-15:])):
                broker_pid = int(lines[started].rsplit(" ", 1)[1])
                got = wait_line(r"发送成功: 分区=\d+, 偏移量=\d+, 数据=", 60)
                c.expect(got is not None, "no success line:\n" + "\n".join(lines[-15:]))
                if got is not None:
                    time.sleep(3)  # a few more lines, at the example's one-second interval
            if how == "Ctrl-C":
                os.write(fd, b"\x03")  # the terminal signals its foreground process group
            else:
                os.kill(pid, signal.SIGTERM)
            end = time.monotonic() + 90
            while status is None and time.monotonic() < end:
                done, st = os.waitpid(pid, os.WNOHANG)
                if done:
                    status = os.waitstatus_to_exitcode(st)
                else:
                    time.sleep(0.1)
            c.expect(status is not None, f"scripts/run still running 90 s after {how}")
        finally:
            if status is None:
                os.kill(pid, signal.SIGKILL)
                os.waitpid(pid, 0)
            reader.join(5)
            os.close(fd)
            leftover = launcher.open_run(broker_dir)
            if leftover.exists():
                try:
                    leftover.stop()
                except launcher.LauncherError as e:
                    print(f"  stopping {broker_dir}: {e}")
        with cond:
            text = list(lines)
        c.expect(status == 0, f"exit status {status}")
        find = lambda pat: next((i for i, t in enumerate(text) if re.search(pat, t)), None)
        c.expect(find(r"^run: built \S*order-producer and \S*order-lines$") is not None,
                 "no line naming both programs built")
        c.expect(find(r"启动订单生产者: brokers=\[localhost:9092\], topic=orders, 发送间隔=1s$"),
                 "no start-up line naming localhost:9092")
        oks = sum(1 for t in text if SUCCESS.search(t))
        c.expect(oks >= 3, f"{oks} success lines, expected a few")
        c.expect(not any(FAILURE.search(t) for t in text), "a send failed")
        term, stop = find(r"接收到终止信号，关闭生产者\.\.\.$"), find(r"^run: stopping the Kafka")
        c.expect(term is not None, f"no termination line after {how}")
        c.expect(stop is not None, "the broker was not stopped")
        c.expect(None in (term, stop) or term < stop, "the broker was stopped before the producer")
        if broker_pid is not None:
            c.expect(not os.path.exists(f"/proc/{broker_pid}"), f"broker {broker_pid} still runs")
        c.expect(not listening(9092), "port 9092 still taken after the run")
        print("  " + "\n  ".join(text[-6:]))
        c.done()

    for how in ("Ctrl-C", "SIGTERM"):
        suite.case(f"run-script.{how}", case, how)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--binary", required=True, help="order-producer executable")
    ap.add_argument("--kafka", help="not needed: the brokers come from the launcher module "
                    "(accepted for older command lines)")
    ap.add_argument("--config", required=True, help="configuration copied into each run")
    ap.add_argument("--keep", action="store_true", help="keep the run folder")
    ap.add_argument("--figures", help="leader-move: write the figures to this JSON file")
    sub = ap.add_subparsers(dest="cmd", required=True)
    r = sub.add_parser("rows")
    r.add_argument("line", choices=["3.9", "4"])
    sub.add_parser("no-broker")
    sub.add_parser("broker-restart")
    lm = sub.add_parser("leader-move")
    lm.add_argument("mode", choices=["term", "kill"])
    rs = sub.add_parser("run-script")
    rs.add_argument("--run", required=True, help="scripts/run")
    rs.add_argument("--build-dir", required=True, help="the build folder scripts/run uses")
    args = ap.parse_args()
    args.binary = os.path.abspath(args.binary)

    # SIGTERM (ctest's time-out) unwinds like Ctrl-C, so that the brokers are stopped.
    def interrupted(*_):
        raise KeyboardInterrupt()

    signal.signal(signal.SIGTERM, interrupted)
    suite = Suite(args)
    try:
        if {"rows": cmd_rows, "no-broker": cmd_no_broker, "broker-restart": cmd_broker_restart,
                "leader-move": cmd_leader_move,
                "run-script": cmd_run_script}[args.cmd](suite) == SKIPPED:
            suite.finish()
            return SKIPPED
    except CheckFailed as e:
        suite.failed("setup", str(e))
    return suite.finish()


if __name__ == "__main__":
    sys.exit(main())
