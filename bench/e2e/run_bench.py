#!/usr/bin/python3
"""Side-by-side producer benchmark: the floor client, the librdkafka and kafka-python peers and
order-producer, interleaved (floor, librdkafka, kafka-python, us, floor, ...) on the same broker
in the same run, against the test broker and a real single-node Kafka broker, with topics of one
and three partitions. Prints one Markdown report on standard output; progress goes to stderr.

Every client sends the same value (an order line of the same shape as order-producer's), one
message at a time, and waits for the broker's answer before the next.

Run through scripts/bench, which builds the programs and passes their paths.
"""
import argparse
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from harness import kafka as launcher  # noqa: E402
from harness import test_broker  # noqa: E402

VALUE = "图书\t编程\t3\t2026-12-31\t90\tY"
# One category with one item, one score and one flag: every order line has the shape of VALUE.
CONFIG_TOML = """[order]
scores = [90]
valids = ["Y"]

[[order.categories]]
name = "图书"
items = ["编程"]
"""
# The test broker's ApiVersions list, held to what order-producer speaks by default (Produce v2,
# message format 1): librdkafka picks its message format from this list (and from Fetch, which
# no producer sends), so with it every client writes the same bytes per message.
ADVERTISE = ["0:0:2", "1:0:2", "3:0:5", "18:0:3"]
TOPICS = [("bench", 1), ("bench3", 3)]
SUCCESS = "发送成功".encode()
FAILURE = "发送失败".encode()
CLIENTS = ["floor", "librdkafka", "kafka-python", "order-producer"]
# The floor, the floor with order-producer's one extra syscall per message (its log line), and
# order-producer itself (None), for the gap study: what is left beyond the log line is the
# process's own work in user space.
GAP_VARIANTS = [("floor", []), ("floor + one log line written per message", ["--log-file"]),
                ("order-producer", None)]


def log(msg):
    print(f"bench: {msg}", file=sys.stderr, flush=True)


class Failed(Exception):
    pass


def cpu_model():
    """The processor's name from /proc/cpuinfo, or "" where it has none."""
    try:
        with open("/proc/cpuinfo") as f:
            return next((l.split(":", 1)[1].strip() for l in f if l.startswith("model name")), "")
    except OSError:
        return ""


def print_report(out, notes):
    """Prints the report's lines, then the failures if there were any; the exit status."""
    if notes:
        out.append("")
        out.append("Failures during the run:")
        out.extend(f"- {n}" for n in notes)
    print("\n".join(out))
    return 1 if notes else 0


def parse_result(out, what):
    m = re.search(r"^result (.*)$", out, re.M)
    if not m:
        raise Failed(f"{what}: no result line")
    return {k: float(v) for k, v in (kv.split("=") for kv in m.group(1).split())}


def status_kib(pid, field):
    """A size field of /proc/PID/status in KiB ("VmHWM": peak resident size, file-backed pages
    of the shared libraries included; "RssAnon": the private part now), 0 if unreadable."""
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


# ---------------------------------------------------------------------------------------------
# Brokers


class TestBroker(test_broker.TestBroker):
    """build/tools/test-broker on free loopback ports, with the benchmark's topics and its
    ApiVersions list; its per-message output is read and dropped (see harness.test_broker)."""

    name = "test broker"

    def __init__(self, binary, topics=TOPICS):
        args = []
        for t, p in topics:
            args += ["--topic", f"{t}:{p}"]
        for a in ADVERTISE:
            args += ["--advertise", a]
        try:
            super().__init__(binary, args)
        except test_broker.BrokerFailed as e:
            raise Failed(str(e))


class RealKafka:
    """One KRaft node, or a cluster of three, from the Kafka launcher in a fresh folder, stopped
    at the end (and by itself should this process die first). Its topics are created with the
    given replication factor."""

    def __init__(self, line, topics=TOPICS, cluster=False, replication=1):
        self.name = f"Kafka {line}" + (" (3 nodes)" if cluster else "")
        self.dir = tempfile.mkdtemp(prefix="op-bench-kafka-")
        log(f"starting {self.name} in {self.dir}")
        try:
            self.run = launcher.start(line, self.dir, [0] * (3 if cluster else 1), os.getpid())
        except launcher.LauncherError as e:
            raise Failed(f"{self.name} did not start: {e}")
        try:
            for t, p in topics:
                self.run.create_topic(t, p, replication)
        except launcher.LauncherError as e:
            self.stop()
            raise Failed(f"{self.name}: {e}")
        self.bootstrap = self.run.bootstrap()

    def pids(self):
        """The PIDs of the broker processes."""
        return [pid for who, pid in self.run.pids() if who != "zookeeper"]

    def stop(self):
        try:
            self.run.stop()
        except launcher.LauncherError as e:
            log(f"stopping {self.name}: {e}")
        shutil.rmtree(self.dir, ignore_errors=True)


# ---------------------------------------------------------------------------------------------
# Clients


class Runner:
    def __init__(self, opts):
        self.opts = opts

    def run_tool(self, what, args):
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            proc = subprocess.Popen(args, stdout=out, stderr=err)
            rc, usage = wait_usage(proc)
            out.seek(0)
            err.seek(0)
            if rc != 0:
                raise Failed(f"{what}: exit {rc}: {err.read().decode(errors='replace').strip()[-400:]}")
            r = parse_result(out.read().decode(), what)
        r["cpu_us"] = cpu_us(usage) / (r["msgs"] + self.opts.warmup)
        return r

    def common(self, broker, topic, partitions, count):
        return ["--broker", broker.bootstrap, "--topic", topic, "--partitions", str(partitions),
                "--count", str(count), "--warmup", str(self.opts.warmup), "--value", VALUE]

    def floor(self, broker, topic, partitions, count, extra=()):
        return self.run_tool("floor", [self.opts.floor] + self.common(broker, topic, partitions, count)
                             + list(extra))

    def librdkafka(self, broker, topic, partitions, count, extra=()):
        return self.run_tool("librdkafka", [self.opts.rdkafka] +
                             self.common(broker, topic, partitions, count) + list(extra))

    def kafka_python(self, broker, topic, partitions, count):
        return self.run_tool("kafka-python", ["/usr/bin/python3", self.opts.kafka_python] +
                             self.common(broker, topic, partitions, count))

    def order_producer(self, broker, topic, partitions, count, wrap=None, warmup=None,
                       extra_env=None):
        """Runs order-producer until `warmup + count` success lines are in its log, then stops it
        with SIGTERM. The rate is taken between the warmup-th and the last counted line, from
        polling the log file (the log's own stamps have one-second resolution). The poll runs
        every 0.5 ms near the two ends only; in between the harness sleeps through most of the
        expected remaining time, so that it takes no CPU from the producer on a busy machine.
        `extra_env`: more variables (the security settings)."""
        del partitions
        warmup = self.opts.warmup if warmup is None else warmup
        work = tempfile.mkdtemp(prefix="op-bench-us-")
        try:
            with open(os.path.join(work, "config.toml"), "w") as f:
                f.write(CONFIG_TOML)
            env = dict(os.environ, KAFKA_BROKERS=broker.bootstrap, KAFKA_TOPIC=topic,
                       SEND_INTERVAL="0")
            for k in ("KAFKA_VERSION", "KAFKA_RETRY_MAX", "KAFKA_RETRY_BACKOFF_MS"):
                env.pop(k, None)
            env.update(extra_env or {})
            logpath = os.path.join(work, "stderr.log")
            with open(logpath, "wb") as errf:
                proc = subprocess.Popen((wrap or []) + [self.opts.producer], cwd=work, env=env,
                                        stdout=subprocess.DEVNULL, stderr=errf)
            lines, t_warm, n_warm, t_end, n_end = 0, None, 0, None, 0
            deadline = time.monotonic() + 600
            with open(logpath, "rb") as f:
                pending = b""
                while True:
                    chunk = f.read()
                    now = time.monotonic()
                    if chunk:
                        pending += chunk
                        *done, pending = pending.split(b"\n")
                        for line in done:
                            if SUCCESS in line:
                                lines += 1
                            elif FAILURE in line:
                                proc.kill()
                                proc.wait()
                                raise Failed(f"order-producer: {line.decode(errors='replace')}")
                        if t_warm is None and lines >= max(warmup, 1):
                            t_warm, n_warm = now, lines
                        if lines >= warmup + count:
                            t_end, n_end = now, lines
                            break
                    if proc.poll() is not None:
                        raise Failed(f"order-producer exited {proc.returncode}: "
                                     f"{open(logpath, 'rb').read()[-400:].decode(errors='replace')}")
                    if now > deadline:
                        proc.kill()
                        proc.wait()
                        raise Failed("order-producer: too slow")
                    nap = 0.0005
                    if t_warm is not None and lines > n_warm and now > t_warm:
                        left = (warmup + count - lines) / ((lines - n_warm) / (now - t_warm))
                        nap = max(nap, min(0.8 * left, 0.25))
                    time.sleep(nap)
            hwm, anon = status_kib(proc.pid, "VmHWM"), status_kib(proc.pid, "RssAnon")
            proc.send_signal(signal.SIGTERM)
            rc, usage = wait_usage(proc)
            if rc != 0:
                raise Failed(f"order-producer: exit {rc} after SIGTERM")
            with open(logpath, "rb") as f:
                total = sum(1 for line in f if SUCCESS in line)
            seconds = t_end - t_warm
            return {"msgs": n_end - n_warm, "seconds": seconds, "rate": (n_end - n_warm) / seconds,
                    "hwm_kib": hwm, "anon_kib": anon, "total": total, "cpu_us": cpu_us(usage) / max(total, 1)}
        finally:
            shutil.rmtree(work, ignore_errors=True)

    def by_name(self, name):
        return {"floor": self.floor, "librdkafka": self.librdkafka,
                "kafka-python": self.kafka_python, "order-producer": self.order_producer}[name]


def wait_usage(proc):
    """Waits for `proc` with wait4: its exit status and its resource usage (CPU time)."""
    _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)
    return proc.returncode, usage


def cpu_us(usage):
    return (usage.ru_utime + usage.ru_stime) * 1e6


def first_success_ms(producer, broker, topic, extra_env=None):
    """Milliseconds from the exec of order-producer to its first success line on a pipe, read
    without polling. The child stamps the monotonic clock just before its exec, so the cost of
    the harness's own fork is left out. `extra_env`: more variables (the security settings)."""
    work = tempfile.mkdtemp(prefix="op-bench-start-")
    stamp_r, stamp_w = os.pipe()
    try:
        with open(os.path.join(work, "config.toml"), "w") as f:
            f.write(CONFIG_TOML)
        env = dict(os.environ, KAFKA_BROKERS=broker.bootstrap, KAFKA_TOPIC=topic, SEND_INTERVAL="1s")
        env.update(extra_env or {})
        proc = subprocess.Popen([producer], cwd=work, env=env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE,
                                preexec_fn=lambda: os.write(stamp_w, b"%d" % time.monotonic_ns()))
        os.close(stamp_w)
        stamp_w = -1
        got = None
        for line in proc.stderr:
            if SUCCESS in line:
                got = time.monotonic_ns()
                break
        proc.send_signal(signal.SIGTERM)
        proc.stderr.read()
        proc.wait(timeout=30)
        if got is None:
            raise Failed("order-producer logged no success line")
        return (got - int(os.read(stamp_r, 64))) / 1e6
    finally:
        os.close(stamp_r)
        if stamp_w >= 0:
            os.close(stamp_w)
        shutil.rmtree(work, ignore_errors=True)


def callgrind_instructions(args, out, env=None, cwd=None):
    """Total instructions (Ir, every thread) of one run under callgrind."""
    p = subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}"] + args,
                       capture_output=True, text=True, env=env, cwd=cwd, timeout=1200)
    if p.returncode != 0:
        raise Failed(f"callgrind: exit {p.returncode}: {p.stderr[-400:]}")
    with open(out) as f:
        for line in f:
            if line.startswith("summary:") or line.startswith("totals:"):
                return int(line.split()[1])
    raise Failed("callgrind wrote no totals")


# ---------------------------------------------------------------------------------------------
# Report


def med(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def fmt_num(v, digits=0):
    if v is None:
        return "—"
    return f"{v:,.{digits}f}"


def ratio(v, ref):
    if v is None or ref in (None, 0):
        return "—"
    return f"{v / ref:.2f}×"


def throughput_table(results, brokers):
    """One row per broker, topic and client; every figure with its ratios to the floor's and to
    librdkafka's (medians over rounds)."""
    rows = ["| broker | partitions | client | msgs/s (×floor, ×librdkafka) | mean µs (1/rate) "
            "| p50 µs (×floor, ×librdkafka) | p99 µs (×floor, ×librdkafka) "
            "| CPU µs/msg² (×floor, ×librdkafka) | peak RSS MiB (×floor, ×librdkafka) |",
            "|---|---|---|---:|---:|---:|---:|---:|---:|"]
    for b in brokers:
        for topic, parts in TOPICS:
            cell = {c: results.get((b, topic, c), []) for c in CLIENTS}

            def m(client, key):
                return med([r.get(key) for r in cell[client]])

            def fig(client, key, text):
                v = m(client, key)
                if not v:
                    return "n/a¹"
                return (f"{text(v)} ({ratio(v, m('floor', key))}, "
                        f"{ratio(v, m('librdkafka', key))})")

            for c in CLIENTS:
                rate = m(c, "rate")
                if rate is None:
                    rows.append(f"| {b} | {parts} | {c} | failed | | | | | |")
                    continue
                rows.append(f"| {b} | {parts} | {c} | {fig(c, 'rate', fmt_num)} | "
                            f"{fmt_num(1e6 / rate, 1)} | "
                            f"{fig(c, 'p50_us', lambda v: fmt_num(v, 1))} | "
                            f"{fig(c, 'p99_us', lambda v: fmt_num(v, 1))} | "
                            f"{fig(c, 'cpu_us', lambda v: fmt_num(v, 1))} | "
                            f"{fig(c, 'hwm_kib', lambda v: f'{v / 1024:.1f}')} |")
    return "\n".join(rows)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--producer", required=True)
    ap.add_argument("--test-broker", required=True)
    ap.add_argument("--floor", required=True)
    ap.add_argument("--rdkafka", required=True)
    ap.add_argument("--kafka-python", required=True)
    ap.add_argument("--kafka-line", default="3.9")
    ap.add_argument("--toml-bench", default="")
    ap.add_argument("--quick", action="store_true")
    ap.add_argument("--no-kafka", action="store_true", help="test broker only")
    ap.add_argument("--rounds", type=int)
    ap.add_argument("--count", type=int, help="messages per run (kafka-python: a fifth)")
    opts = ap.parse_args()
    for k in ("producer", "test_broker", "floor", "rdkafka", "kafka_python", "toml_bench"):
        if getattr(opts, k):
            setattr(opts, k, os.path.abspath(getattr(opts, k)))
    opts.rounds = opts.rounds or 3
    opts.count = opts.count or (4000 if opts.quick else 20000)
    opts.warmup = 200
    starts = 5 if opts.quick else 20
    rss_counts = (10000, 100000)
    cg_counts = (300, 900) if opts.quick else (1000, 3000)
    run = Runner(opts)
    began = time.monotonic()

    results, notes = {}, []
    brokers_done = []
    startup = {}
    rtt = {}
    extra = {}

    def measure_broker(broker):
        # Warm the broker (JIT, page cache, connection set-up) before anything is measured.
        for topic, parts in TOPICS:
            run.floor(broker, topic, parts, opts.count)
        for rnd in range(opts.rounds):
            for topic, parts in TOPICS:
                for c in CLIENTS:
                    count = max(opts.count // 5, 500) if c == "kafka-python" else opts.count
                    try:
                        r = run.by_name(c)(broker, topic, parts, count)
                    except (Failed, subprocess.TimeoutExpired) as e:
                        notes.append(f"{broker.name}, {topic}, {c}, round {rnd + 1}: {e}")
                        log(f"FAILED {e}")
                        continue
                    results.setdefault((broker.name, topic, c), []).append(r)
                    log(f"{broker.name} {topic} round {rnd + 1} {c}: {r['rate']:.0f} msgs/s")
        floor_runs = results.get((broker.name, "bench", "floor"), [])
        # The steady round trip, and the first one of a connection (what start-up meets: a
        # broker is slower on a connection it has not served yet).
        rtt[broker.name] = (med([r["p50_us"] for r in floor_runs]),
                            med([r.get("first_us") for r in floor_runs]))
        times = []
        for i in range(starts + 2):  # the first two start a cold page cache and are not counted
            try:
                t = first_success_ms(opts.producer, broker, "bench")
                if i >= 2:
                    times.append(t)
            except (Failed, subprocess.TimeoutExpired) as e:
                notes.append(f"{broker.name}, start-up: {e}")
                break
        startup[broker.name] = med(times)
        brokers_done.append(broker.name)

    gap = {}

    def gap_study(broker):
        with tempfile.TemporaryDirectory(prefix="op-bench-gap-") as d:
            for _ in range(opts.rounds):
                for name, extra_args in GAP_VARIANTS:
                    try:
                        if extra_args is None:
                            r = run.order_producer(broker, "bench", 1, opts.count)
                        else:
                            args = [x for a in extra_args
                                    for x in ([a, f"{d}/log"] if a == "--log-file" else [a])]
                            r = run.floor(broker, "bench", 1, opts.count, args)
                    except (Failed, subprocess.TimeoutExpired) as e:
                        notes.append(f"gap study, {name}: {e}")
                        continue
                    gap.setdefault(name, []).append(r)
                    log(f"gap {name}: {r['rate']:.0f} msgs/s")

    tb = TestBroker(opts.test_broker)
    try:
        measure_broker(tb)
        gap_study(tb)
        # Peak RSS after 10,000 and 100,000 messages, on the test broker.
        for n in rss_counts:
            try:
                r = run.order_producer(tb, "bench", 1, n, warmup=0)
                extra[f"rss{n}"] = r["hwm_kib"]
                extra[f"anon{n}"] = r["anon_kib"]
            except Failed as e:
                notes.append(f"peak RSS after {n}: {e}")
        # Instructions per message: the difference of two runs of different lengths, so that
        # start-up and shutdown cancel out.
        try:
            with tempfile.TemporaryDirectory(prefix="op-bench-cg-") as cg:
                ir = []
                for n in cg_counts:
                    ir.append(callgrind_instructions(
                        [opts.rdkafka, "--broker", tb.bootstrap, "--topic", "bench", "--count",
                         str(n), "--warmup", "0", "--value", VALUE], os.path.join(cg, f"rdk.{n}")))
                extra["ipm_rdkafka"] = (ir[1] - ir[0]) / (cg_counts[1] - cg_counts[0])
                ir, lines = [], []
                for n in cg_counts:
                    out = os.path.join(cg, f"us.{n}")
                    r = run.order_producer(tb, "bench", 1, n, warmup=0,
                                           wrap=["valgrind", "--tool=callgrind",
                                                 f"--callgrind-out-file={out}"])
                    lines.append(r["total"])
                    with open(out) as f:
                        ir.append(next(int(l.split()[1]) for l in f
                                       if l.startswith(("summary:", "totals:"))))
                extra["ipm_us"] = (ir[1] - ir[0]) / (lines[1] - lines[0])
        except (Failed, subprocess.TimeoutExpired, StopIteration, OSError) as e:
            notes.append(f"instructions per message: {e}")
    finally:
        tb.stop()

    if not opts.no_kafka:
        kafka = None
        try:
            kafka = RealKafka(opts.kafka_line)
            measure_broker(kafka)
        except Failed as e:
            notes.append(f"Kafka {opts.kafka_line}: {e}")
        finally:
            if kafka:
                kafka.stop()

    toml_out = ""
    if opts.toml_bench and os.access(opts.toml_bench, os.X_OK):
        p = subprocess.run([opts.toml_bench, "--benchmark_min_time=0.2"], capture_output=True,
                           text=True, timeout=600)
        toml_out = p.stdout.strip() or p.stderr.strip()

    # ---- report
    out = []
    cores = os.cpu_count()
    model = cpu_model()
    out.append(f"Machine: {cores} cores ({model}), Linux {os.uname().release}. "
               f"{opts.rounds} rounds, clients interleaved; {opts.count} messages per run "
               f"(kafka-python {max(opts.count // 5, 500)}) after {opts.warmup} warm-up messages; "
               f"medians over rounds. Total time {time.monotonic() - began:.0f} s.")
    out.append("")
    out.append(throughput_table(results, brokers_done))
    out.append("")
    out.append("¹ order-producer's only record of a send is its log line, whose stamp has one-second "
               "resolution: too coarse for per-message latency. Each client keeps one message in "
               "flight, so the mean latency is 1/rate for all of them (column mean µs).")
    out.append("² user + system CPU time of the whole process (start-up included, every thread) "
               "divided by the messages it sent.")
    out.append("")
    if gap:
        out.append("What the gap to the floor is made of (test broker, 1 partition; the floor "
                   "with order-producer's one extra syscall per message, its log line, added):")
        out.append("")
        out.append("| client | msgs/s | ×floor | mean µs | CPU µs/msg |")
        out.append("|---|---:|---:|---:|---:|")
        f_rate = med([r["rate"] for r in gap.get("floor", [])])
        for name, _ in GAP_VARIANTS:
            rate = med([r["rate"] for r in gap.get(name, [])])
            if rate:
                out.append(f"| {name} | {fmt_num(rate)} | {ratio(rate, f_rate)} | "
                           f"{fmt_num(1e6 / rate, 1)} | "
                           f"{fmt_num(med([r['cpu_us'] for r in gap[name]]), 1)} |")
        out.append("")
    goal = []
    for b in brokers_done:
        for topic, parts in TOPICS:
            us = med([r["rate"] for r in results.get((b, topic, "order-producer"), [])])
            f = med([r["rate"] for r in results.get((b, topic, "floor"), [])])
            rk = med([r["rate"] for r in results.get((b, topic, "librdkafka"), [])])
            if us and f and rk:
                goal.append(f"| msgs/s vs floor, {b}, {parts} partition(s) | ≥ 0.85× | "
                            f"{us / f:.3f}× | {'met' if us / f >= 0.85 else 'missed'} |")
                goal.append(f"| msgs/s vs librdkafka, {b}, {parts} partition(s) | ≥ 1.5× | "
                            f"{us / rk:.2f}× (the floor itself: {f / rk:.2f}×) | "
                            f"{'met' if us / rk >= 1.5 else 'missed'} |")
    r10, r100 = extra.get("rss10000"), extra.get("rss100000")
    a10, a100 = extra.get("anon10000"), extra.get("anon100000")
    if r10 and r100:
        goal.append(f"| peak RSS after 10,000 / 100,000 messages | ≤ 3 MiB, flat | "
                    f"{r10 / 1024:.2f} / {r100 / 1024:.2f} MiB (private: {a10 / 1024:.2f} / "
                    f"{a100 / 1024:.2f} MiB) | "
                    f"{'met' if max(r10, r100) <= 3072 and r100 - r10 <= 64 else 'missed'} |")
    for b in brokers_done:
        took, (steady, first) = startup.get(b), rtt.get(b, (None, None))
        if took and steady and first:
            limit, limit_steady = 5 + 2 * first / 1e3, 5 + 2 * steady / 1e3
            goal.append(f"| exec → first success line, {b} (median of {starts}) | ≤ 5 ms + 2 round "
                        f"trips on new connections ({first / 1e3:.2f} ms each) = {limit:.2f} ms "
                        f"(with steady round trips: {limit_steady:.2f} ms) | {took:.2f} ms | "
                        f"{'met' if took <= limit else 'missed'}"
                        f"{'' if took <= limit_steady else ' (missed with steady round trips)'} |")
    iu, ir_ = extra.get("ipm_us"), extra.get("ipm_rdkafka")
    if iu and ir_:
        goal.append(f"| instructions per message (callgrind, test broker) | ≤ ⅓ of librdkafka's = "
                    f"{ir_ / 3:,.0f} | {iu:,.0f} (librdkafka {ir_:,.0f}, {iu / ir_:.2f}×) | "
                    f"{'met' if iu <= ir_ / 3 else 'missed'} |")
    out.append("| goal | target | measured | |")
    out.append("|---|---|---|---|")
    out.extend(goal)
    if toml_out:
        out.append("")
        out.append("TOML decoding (bench/toml):")
        out.append("")
        out.append("```")
        out.append(toml_out)
        out.append("```")
    return print_report(out, notes)


if __name__ == "__main__":
    sys.exit(main())
