#!/usr/bin/python3
"""Load-test benchmark: order-lines --send --producers C next to C separate order-producer
processes at SEND_INTERVAL=0 and next to Kafka's own ProducerPerformance tool, for C = 1, 2, 4,
8, 16, against the test broker and a three-node Kafka cluster, on one topic of one partition;
then the pacing of --rate against the test broker. Prints a Markdown report on standard output;
progress goes to stderr.

Per point and client:
- order-lines --send --producers C --duration S --json: its own summary (delivered per second
  from the start to the last outcome) and its CPU time (user + system of the whole process, from
  wait4) over the messages delivered.
- C order-producer processes (scaling_bench.measure_point): started together, measured over an
  S-second window after each logged a success, by the growth of their logs; CPU from /proc.
- ProducerPerformance (the broker's own jars, acks=1, max.in.flight.requests.per.connection=1,
  linger.ms=0, batch.size=0, idempotence off, the same record size), as C processes at once,
  each sending its share of the count that order-lines delivered at that point: the sum of the
  rates each one reports, and the CPU of the whole JVM processes (start-up and JIT included)
  over the records.
The clients take turns within each point (order-lines, order-producer, ProducerPerformance).

Run through scripts/bench --load, which builds the programs and passes their paths. Use taskset
to keep it to a few cores. Needs GNU time (/usr/bin/time) for order-lines' peak RSS.
"""
import argparse
import glob
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

import scaling_bench
from run_bench import (CONFIG_TOML, VALUE, Failed, RealKafka, TestBroker, cpu_model, launcher,
                       log, print_report)

COUNTS = (1, 2, 4, 8, 16)
TOPIC = ("load", 1)
REPLICATION = 3
RECORD_SIZE = len(VALUE.encode())  # every line of CONFIG_TOML has about this length
RATE_CHECKS = ((1000, "30s"), (10000, "10s"))


class Child:
    """A child process whose resource use is read when it ends (wait4)."""

    def __init__(self, args, env=None, cwd=None):
        self.out = tempfile.TemporaryFile()
        self.err = tempfile.TemporaryFile()
        self.proc = subprocess.Popen(args, env=env, cwd=cwd, stdout=self.out, stderr=self.err)

    def finish(self, timeout):
        deadline = time.monotonic() + timeout
        while True:
            pid, status, usage = os.wait4(self.proc.pid, os.WNOHANG)
            if pid:
                break
            if time.monotonic() > deadline:
                self.proc.kill()
                pid, status, usage = os.wait4(self.proc.pid, 0)
                break
            time.sleep(0.02)
        self.proc.returncode = os.waitstatus_to_exitcode(status)
        self.cpu = usage.ru_utime + usage.ru_stime
        self.rss_kib = usage.ru_maxrss
        self.out.seek(0)
        self.err.seek(0)
        return self.proc.returncode, self.out.read().decode(), self.err.read().decode()


def lines_env(bootstrap):
    env = dict(os.environ, KAFKA_BROKERS=bootstrap, KAFKA_TOPIC=TOPIC[0])
    for k in ("SEND_INTERVAL", "KAFKA_VERSION", "KAFKA_RETRY_MAX", "KAFKA_RETRY_BACKOFF_MS"):
        env.pop(k, None)
    return env


def order_lines(opts, work, bootstrap, args):
    """order-lines --send with `args` and --json: (summary dict, CPU s, peak RSS KiB). The peak
    RSS comes from GNU time: wait4's would count the forked harness before the exec."""
    rss_file = os.path.join(work, "rss")
    child = Child(["/usr/bin/time", "-f", "%M", "-o", rss_file, opts.lines, "--send", "--json",
                   "--progress", "0"] + args, env=lines_env(bootstrap), cwd=work)
    rc, out, err = child.finish(900)
    with open(rss_file) as f:
        child.rss_kib = int(f.read().split()[-1])
    if rc not in (0, 1) or not out.strip():
        raise Failed(f"order-lines {' '.join(args)} exited {rc}: {err[-300:]}")
    summary = json.loads(out)
    if summary["failed"]:
        raise Failed(f"order-lines {' '.join(args)}: {summary['failures']}")
    return summary, child.cpu, child.rss_kib


PERF = re.compile(r"^(\d+) records sent, ([\d.]+) records/sec .*?([\d.]+) ms avg latency.*?"
                  r"(\d+) ms 50th, (\d+) ms 95th, (\d+) ms 99th", re.M)


def producer_performance(opts, bootstrap, n, records):
    """n ProducerPerformance processes at once, `records` in all: (sum of their rates, CPU s
    of all of them, records sent)."""
    share = max(records // n, 1)
    children = []
    for _ in range(n):
        children.append(Child([
            opts.java, "-Xms256m", "-Xmx512m", "-cp", opts.kafka_classpath,
            "org.apache.kafka.tools.ProducerPerformance", "--topic", TOPIC[0],
            "--num-records", str(share), "--record-size", str(RECORD_SIZE),
            "--throughput", "-1", "--producer-props", f"bootstrap.servers={bootstrap}", "acks=1",
            "max.in.flight.requests.per.connection=1", "linger.ms=0", "batch.size=0",
            "enable.idempotence=false"]))
    rate = cpu = sent = 0
    for c in children:
        rc, out, err = c.finish(900)
        m = PERF.search(out)
        if rc != 0 or not m:
            raise Failed(f"ProducerPerformance exited {rc}: {(out + err)[-300:]}")
        sent += int(m.group(1))
        rate += float(m.group(2))
        cpu += c.cpu
    return rate, cpu, sent


def measure_broker(opts, broker, broker_pids, warmup, notes):
    work = tempfile.mkdtemp(prefix="op-bench-load-")
    with open(os.path.join(work, "config.toml"), "w") as f:
        f.write(CONFIG_TOML)
    rows = {}
    try:
        if warmup:
            log(f"{broker.name}: warming up for {warmup}")
            order_lines(opts, work, broker.bootstrap, ["--producers", "8", "--duration", warmup])
        for n in COUNTS:
            row = {}
            try:
                s, cpu, rss = order_lines(opts, work, broker.bootstrap,
                                          ["--producers", str(n), "--duration",
                                           f"{opts.seconds}s"])
                row["lines"] = {"rate": s["msgs_per_s"], "cpu_us": cpu * 1e6 / s["delivered"],
                                "rss_kib": rss, "p99_us": s["latency_us"]["p99"],
                                "count": s["delivered"]}
                p = scaling_bench.measure_point(opts, broker, broker_pids, n, opts.seconds)
                row["producer"] = {"rate": p["rate"], "cpu_us": p["cpu_us"],
                                   "rss_kib": p["hwm_kib"]}
                rate, pcpu, sent = producer_performance(opts, broker.bootstrap, n,
                                                        s["delivered"])
                row["perf"] = {"rate": rate, "cpu_us": pcpu * 1e6 / sent, "count": sent}
            except Failed as e:
                notes.append(f"{broker.name}, C={n}: {e}")
                log(f"FAILED {e}")
            rows[n] = row
            log(f"{broker.name} C={n}: " + ", ".join(
                f"{k} {v['rate']:,.0f}/s {v['cpu_us']:.1f} µs CPU/msg" for k, v in row.items()))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return rows


def rate_checks(opts, broker):
    work = tempfile.mkdtemp(prefix="op-bench-rate-")
    with open(os.path.join(work, "config.toml"), "w") as f:
        f.write(CONFIG_TOML)
    out = []
    try:
        for rate, duration in RATE_CHECKS:
            log(f"rate check: --rate {rate} --duration {duration}")
            s, _cpu, _rss = order_lines(opts, work, broker.bootstrap,
                                        ["--rate", str(rate), "--duration", duration])
            out.append((rate, duration, s))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return out


def fmt(v, digits=0):
    return "—" if v is None else f"{v:,.{digits}f}"


def table(name, rows):
    out = ["| broker | C | order-lines msgs/s | C × order-producer msgs/s | ratio | "
           "ProducerPerformance msgs/s | ratio | CPU µs/msg: order-lines / order-producer / "
           "ProducerPerformance | order-lines p99 µs | peak RSS MiB: order-lines / per "
           "order-producer |",
           "|---|---:|---:|---:|---:|---:|---:|---|---:|---|"]
    for n, row in rows.items():
        lines, prod, perf = row.get("lines"), row.get("producer"), row.get("perf")
        g = lambda r, k: r.get(k) if r else None  # noqa: E731
        ratio = lambda a, b: f"{a / b:.2f}" if a and b else "—"  # noqa: E731
        out.append(
            f"| {name} | {n} | {fmt(g(lines, 'rate'))} | {fmt(g(prod, 'rate'))} | "
            f"{ratio(g(lines, 'rate'), g(prod, 'rate'))} | {fmt(g(perf, 'rate'))} | "
            f"{ratio(g(lines, 'rate'), g(perf, 'rate'))} | {fmt(g(lines, 'cpu_us'), 1)} / "
            f"{fmt(g(prod, 'cpu_us'), 1)} / {fmt(g(perf, 'cpu_us'), 1)} | "
            f"{fmt(g(lines, 'p99_us'))} | "
            f"{fmt(g(lines, 'rss_kib') and g(lines, 'rss_kib') / 1024, 1)} / "
            f"{fmt(g(prod, 'rss_kib') and g(prod, 'rss_kib') / 1024, 1)} |")
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--lines", required=True, help="order-lines")
    ap.add_argument("--producer", required=True, help="order-producer")
    ap.add_argument("--test-broker", required=True)
    ap.add_argument("--kafka-line", default="3.9")
    ap.add_argument("--no-kafka", action="store_true", help="test broker only")
    ap.add_argument("--seconds", type=float, default=3, help="per point and client")
    ap.add_argument("--no-rate", action="store_true", help="leave out the rate checks")
    opts = ap.parse_args()
    for k in ("lines", "producer", "test_broker"):
        setattr(opts, k, os.path.abspath(getattr(opts, k)))
    opts.warmup = 1.0
    java_home = os.environ.get("JAVA_HOME")
    opts.java = os.path.join(java_home, "bin", "java") if java_home else "java"
    libs = launcher.fetch([opts.kafka_line])[0]
    opts.kafka_classpath = os.path.join(libs, "*")
    if not glob.glob(os.path.join(libs, "kafka-tools-*.jar")):
        raise SystemExit(f"no kafka-tools jar in {libs}")
    scaling_bench.TOPIC = TOPIC  # its order-producer points on this benchmark's topic
    began = time.monotonic()
    notes, tables, rates = [], [], []

    tb = TestBroker(opts.test_broker, topics=[TOPIC])
    try:
        rows = measure_broker(opts, tb, [tb.process.pid], "2s", notes)
        tables.extend(table(tb.name, rows))
        if not opts.no_rate:
            rates = rate_checks(opts, tb)
    finally:
        tb.stop()

    if not opts.no_kafka:
        kafka = None
        try:
            kafka = RealKafka(opts.kafka_line, topics=[TOPIC], cluster=True,
                              replication=REPLICATION)
            rows = measure_broker(opts, kafka, kafka.pids(), "20s", notes)
            tables.extend(table(kafka.name, rows)[2:])
        except Failed as e:
            notes.append(f"Kafka {opts.kafka_line} cluster: {e}")
        finally:
            if kafka:
                kafka.stop()

    cpus = sorted(os.sched_getaffinity(0))
    out = [f"Machine: {len(cpus)} of {os.cpu_count()} cores by affinity ({cpu_model()}), Linux "
           f"{os.uname().release}, load average {os.getloadavg()[0]:.1f} at the end. One topic "
           f"of one partition" + ("" if opts.no_kafka else
                                  f" (replication factor {REPLICATION} on the Kafka cluster)") +
           f"; values of {RECORD_SIZE} bytes; {opts.seconds:g} s per point and client; one run. "
           f"Total time {time.monotonic() - began:.0f} s.", ""]
    out.extend(tables)
    out.append("")
    out.append("Ratios: order-lines' rate over the other's. CPU µs/msg: order-lines: user + "
               "system time of the whole process over the messages delivered; order-producer: "
               "the processes' CPU in the measured window over the messages delivered in it; "
               "ProducerPerformance: the whole JVM processes (start-up and JIT included) over "
               "the records sent.")
    if rates:
        out += ["", "| --rate | --duration | reached msgs/s | reached / target | lateness "
                "p50 / p99 / max µs | latency p50 / p99 µs |", "|---:|---|---:|---:|---|---|"]
        for rate, duration, s in rates:
            late = s["lateness_us"]
            out.append(f"| {rate} | {duration} | {s['rate']['reached']:,.1f} | "
                       f"{s['rate']['reached'] / rate:.4f} | {late['p50']:.0f} / "
                       f"{late['p99']:.0f} / {late['max']:.0f} | "
                       f"{s['latency_us']['p50']:.0f} / {s['latency_us']['p99']:.0f} |")
    return print_report(out, notes)


if __name__ == "__main__":
    sys.exit(main())
