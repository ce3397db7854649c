#!/usr/bin/python3
"""Scaling benchmark: N = 1, 2, 4, 8, 16 order-producer processes at SEND_INTERVAL=0, all at
once, against the test broker and against a three-node Kafka cluster, on one topic of six
partitions. For each N it reports the aggregate rate, its ratio to N times the rate of one
producer, the producers' CPU time per message, their peak RSS, and where the CPU time went
(producers, broker, the rest of the machine), so that the point where the curve bends can be
put down to the cores, the broker or the loopback round trip. Prints a Markdown report on
standard output and draws the curve into a PNG; progress goes to stderr.

Each point: the N producers start together and run until each has logged a success line, then
for a warm-up second, then for the measured window. The window's counts come from the growth
of each producer's log file (the lines whose line feed falls inside the window) and its CPU
figures from /proc, read at both ends of the window; start-up and shutdown are outside it.
Rounds run the points interleaved (1, 2, 4, 8, 16, 1, 2, ...) and the report gives medians.

Run through scripts/bench --scaling, which builds the programs and passes their paths.
"""
import argparse
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

from run_bench import (CONFIG_TOML, FAILURE, SUCCESS, Failed, RealKafka, TestBroker, cpu_model,
                       log, print_report, status_kib)

COUNTS = (1, 2, 4, 8, 16)
TOPIC = ("scale", 6)
REPLICATION = 3  # on the three-node cluster: every partition on every node, as in production
CLK_TCK = os.sysconf("SC_CLK_TCK")
# A thread this busy over the window is taken for saturated.
SATURATED_THREAD = 0.85
# The run's CPUs count as used up when less than this share of them is idle.
SATURATED_MACHINE = 0.85


# ---------------------------------------------------------------------------------------------
# /proc readings


def run_ns(path):
    """Time on a CPU in nanoseconds, from a schedstat file (0 once the task has gone)."""
    try:
        with open(path) as f:
            return int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        return 0


def user_sys_ticks(pid):
    """(user, system) clock ticks of a whole process, from /proc/PID/stat."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return int(fields[11]), int(fields[12])
    except (OSError, ValueError, IndexError):
        return 0, 0


def thread_ns(pid):
    """{tid: ns on a CPU} for every thread of a process."""
    out = {}
    try:
        tids = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return out
    for tid in tids:
        out[tid] = run_ns(f"/proc/{pid}/task/{tid}/schedstat")
    return out


def thread_growth(t0, t1):
    """(all threads' CPU ns between two thread_ns readings of a process, the busiest thread's);
    a thread that started in between counts from 0, one that ended in between is lost."""
    grown = [ns - t0.get(tid, 0) for tid, ns in t1.items()]
    return sum(grown), max(grown, default=0)


CPUS = sorted(os.sched_getaffinity(0))


def machine_ticks():
    """Busy clock ticks of the CPUs this run may use (its affinity, which every process it starts
    inherits), from the per-CPU lines of /proc/stat: every state but idle and iowait (user,
    nice, system, irq, softirq, steal)."""
    busy = 0
    with open("/proc/stat") as f:
        for line in f:
            name, *fields = line.split()
            if name.startswith("cpu") and name != "cpu" and int(name[3:]) in CPUS:
                v = [int(x) for x in fields]
                busy += sum(v[:8]) - v[3] - v[4]
    return busy


class Snapshot:
    """Everything read at one end of the window."""

    def __init__(self, producers, broker_pids):
        self.t = time.monotonic()
        self.sizes = [os.stat(p.log).st_size for p in producers]
        self.producer_threads = [thread_ns(p.proc.pid) for p in producers]
        self.producer_ticks = [user_sys_ticks(p.proc.pid) for p in producers]
        self.broker_threads = {pid: thread_ns(pid) for pid in broker_pids}
        self.machine = machine_ticks()


# ---------------------------------------------------------------------------------------------
# One point


class Producer:
    def __init__(self, binary, bootstrap, topic, work):
        os.makedirs(work)
        with open(os.path.join(work, "config.toml"), "w") as f:
            f.write(CONFIG_TOML)
        env = dict(os.environ, KAFKA_BROKERS=bootstrap, KAFKA_TOPIC=topic, SEND_INTERVAL="0")
        for k in ("KAFKA_VERSION", "KAFKA_RETRY_MAX", "KAFKA_RETRY_BACKOFF_MS"):
            env.pop(k, None)
        self.log = os.path.join(work, "stderr.log")
        with open(self.log, "wb") as err:
            self.proc = subprocess.Popen([binary], cwd=work, env=env, stdout=subprocess.DEVNULL,
                                         stderr=err)

    def has_succeeded(self):
        with open(self.log, "rb") as f:
            return SUCCESS in f.read(64 * 1024)

    def window_lines(self, begin, end):
        """(successes, failures) among the lines whose line feed lies in [begin, end)."""
        with open(self.log, "rb") as f:
            data = f.read(end)
        first = data.rfind(b"\n", 0, begin) + 1
        last = data.rfind(b"\n", 0, end) + 1
        segment = data[first:last]
        return segment.count(SUCCESS), segment.count(FAILURE)

    def tail(self):
        with open(self.log, "rb") as f:
            return f.read()[-300:].decode(errors="replace")


def stop_all(producers):
    for p in producers:
        if p.proc.poll() is None:
            p.proc.send_signal(signal.SIGTERM)
    bad = []
    for p in producers:
        try:
            rc = p.proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            p.proc.kill()
            rc = p.proc.wait()
        if rc != 0:
            bad.append(rc)
    return bad


def measure_point(opts, broker, broker_pids, n, seconds):
    work = tempfile.mkdtemp(prefix="op-bench-scale-")
    producers = []
    try:
        for i in range(n):
            producers.append(Producer(opts.producer, broker.bootstrap, TOPIC[0],
                                      os.path.join(work, str(i))))
        deadline = time.monotonic() + 60
        waiting = list(producers)
        while waiting:
            for p in waiting:
                if p.proc.poll() is not None:
                    raise Failed(f"order-producer exited {p.proc.returncode}: {p.tail()}")
            waiting = [p for p in waiting if not p.has_succeeded()]
            if time.monotonic() > deadline:
                raise Failed(f"{len(waiting)} of {n} producers logged no success within 60 s")
            time.sleep(0.05)
        time.sleep(opts.warmup)
        a = Snapshot(producers, broker_pids)
        time.sleep(seconds)
        b = Snapshot(producers, broker_pids)
        hwm = [status_kib(p.proc.pid, "VmHWM") for p in producers]
        if any(p.proc.poll() is not None for p in producers):
            raise Failed("a producer ended during the window")
        bad = stop_all(producers)
        if bad:
            raise Failed(f"exit statuses after SIGTERM: {bad}")
        wall = b.t - a.t
        ok = fail = 0
        for p, s0, s1 in zip(producers, a.sizes, b.sizes):
            good, failed = p.window_lines(s0, s1)
            ok, fail = ok + good, fail + failed
        if ok == 0:
            raise Failed("no message delivered in the window")
        prod_ns = sum(thread_growth(t0, t1)[0]
                      for t0, t1 in zip(a.producer_threads, b.producer_threads))
        user = sum(y[0] - x[0] for x, y in zip(a.producer_ticks, b.producer_ticks))
        system = sum(y[1] - x[1] for x, y in zip(a.producer_ticks, b.producer_ticks))
        broker_ns, busiest = 0, 0
        for pid in broker_pids:
            total, most = thread_growth(a.broker_threads[pid], b.broker_threads[pid])
            broker_ns, busiest = broker_ns + total, max(busiest, most)
        busy = (b.machine - a.machine) / CLK_TCK
        return {
            "rate": ok / wall,
            "failures": fail,
            "cpu_us": prod_ns / 1e3 / ok,
            "sys_share": system / (user + system) if user + system else None,
            "hwm_kib": max(hwm),
            "producer_cores": prod_ns / 1e9 / wall,
            "broker_cores": broker_ns / 1e9 / wall,
            "broker_us": broker_ns / 1e3 / ok,
            "busiest_thread": busiest / 1e9 / wall,
            "machine_cores": busy / wall,
            "other_cores": max(busy / wall - (prod_ns + broker_ns) / 1e9 / wall, 0.0),
        }
    finally:
        stop_all(producers)
        shutil.rmtree(work, ignore_errors=True)


def measure_broker(opts, broker, broker_pids, warmup, notes):
    """{n: [result per round]} for one broker, after `warmup` seconds of 8 producers (a JVM
    broker compiles its hot paths in the first tens of seconds under load)."""
    log(f"{broker.name}: warming up for {warmup:g} s")
    try:
        measure_point(opts, broker, broker_pids, 8, warmup)
    except Failed as e:
        notes.append(f"{broker.name}, warm-up: {e}")
    results = {}
    for rnd in range(opts.rounds):
        for n in COUNTS:
            try:
                r = measure_point(opts, broker, broker_pids, n, opts.seconds)
            except Failed as e:
                notes.append(f"{broker.name}, N={n}, round {rnd + 1}: {e}")
                log(f"FAILED {e}")
                continue
            results.setdefault(n, []).append(r)
            log(f"{broker.name} round {rnd + 1} N={n}: {r['rate']:,.0f} msgs/s, producers "
                f"{r['producer_cores']:.1f} cores, broker {r['broker_cores']:.1f}, machine "
                f"{r['machine_cores']:.1f}")
    return results


# ---------------------------------------------------------------------------------------------
# Report


def med(rows, key):
    values = [r[key] for r in rows if r.get(key) is not None]
    return statistics.median(values) if values else None


def limit_of(m, cores):
    """What held this point back, from the window's CPU figures."""
    if m["machine_cores"] >= SATURATED_MACHINE * cores:
        if m["broker_cores"] >= cores / 2:
            return "cores, most of them the broker's"
        return "cores"
    if m["busiest_thread"] >= SATURATED_THREAD:
        return "a broker thread"
    return "round trips (nothing saturated)"


def summarise(results):
    """{n: medians of every figure}."""
    out = {}
    for n, rows in sorted(results.items()):
        out[n] = {k: med(rows, k) for k in rows[0]}
        out[n]["rates"] = [r["rate"] for r in rows]
    return out


def table(name, summary, cores):
    one = summary.get(1, {}).get("rate")
    rows = [f"| broker | N | msgs/s (range) | ×(N × one) | producer CPU µs/msg (kernel share) | "
            f"broker CPU µs/msg | peak RSS MiB per producer | cores busy of {cores}: producers / broker / other | "
            f"busiest broker thread | limit |",
            "|---|---:|---:|---:|---:|---:|---:|---|---:|---|"]
    for n, m in summary.items():
        ratio = f"{m['rate'] / (n * one):.2f}" if one else "—"
        spread = f"{min(m['rates']):,.0f}–{max(m['rates']):,.0f}"
        sys_share = f"{m['sys_share'] * 100:.0f}%" if m["sys_share"] is not None else "—"
        rows.append(
            f"| {name} | {n} | {m['rate']:,.0f} ({spread}) | {ratio} | "
            f"{m['cpu_us']:.1f} ({sys_share}) | {m['broker_us']:.1f} | "
            f"{m['hwm_kib'] / 1024:.1f} | "
            f"{m['producer_cores']:.1f} / {m['broker_cores']:.1f} / {m['other_cores']:.1f} | "
            f"{m['busiest_thread'] * 100:.0f}% | {m['limit']} |")
    return rows


def plot(path, series, cores, title):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, (left, right) = plt.subplots(1, 2, figsize=(11, 5.6), dpi=110)
    for (name, summary), colour in zip(series.items(), ("tab:blue", "tab:orange")):
        ns = list(summary)
        rates = [summary[n]["rate"] for n in ns]
        # The bars span the rounds' lowest and highest aggregate: the noise of the point.
        spread = [[r - min(summary[n]["rates"]) for n, r in zip(ns, rates)],
                  [max(summary[n]["rates"]) - r for n, r in zip(ns, rates)]]
        left.errorbar(ns, rates, yerr=spread, fmt="o-", color=colour, capsize=3,
                      label=f"{name} (median; bars: lowest and highest round)")
        one = summary.get(1, {}).get("rate")
        if one:
            left.plot(ns, [n * one for n in ns], ":", color=colour, alpha=0.6,
                      label=f"{name}: N × one producer")
        right.plot(ns, [summary[n]["producer_cores"] for n in ns], "o-", color=colour,
                   label=f"{name}: producers")
        right.plot(ns, [summary[n]["broker_cores"] for n in ns], "s--", color=colour,
                   label=f"{name}: broker")
        right.plot(ns, [summary[n]["machine_cores"] for n in ns], "^:", color=colour,
                   label=f"{name}: all busy time of the CPUs (other work too)")
    for ax in (left, right):
        ax.set_xscale("log", base=2)
        ax.set_xticks(list(COUNTS))
        ax.set_xticklabels([str(n) for n in COUNTS])
        ax.set_xlabel("producers (N)")
        ax.axvline(cores, color="grey", linewidth=0.8)
        ax.grid(True, alpha=0.3)
    left.text(cores, 0.02, f" {cores} cores", transform=left.get_xaxis_transform(),
              color="grey", fontsize=8)
    # Both brokers' curves on one readable scale; N x one producer is a straight line on it.
    left.set_yscale("log")
    left.set_ylabel("aggregate msgs/s (log scale)")
    left.yaxis.set_major_formatter(matplotlib.ticker.FuncFormatter(lambda v, _: f"{v:,.0f}"))
    left.legend(fontsize=7, loc="upper center", bbox_to_anchor=(0.5, -0.13), ncol=1)
    left.set_title("throughput", fontsize=10)
    right.axhline(cores, color="grey", linewidth=0.8)
    right.set_ylabel("CPU cores busy in the window")
    right.set_ylim(bottom=0, top=cores * 1.1)
    right.legend(fontsize=7, loc="upper center", bbox_to_anchor=(0.5, -0.13), ncol=2)
    right.set_title("where the CPU went", fontsize=10)
    fig.suptitle(title, fontsize=10)
    fig.tight_layout()
    fig.savefig(path, bbox_inches="tight")


def save_figures(path, series, cores, title):
    """The plotted figures beside the PNG, so that the curve can be drawn again (--replot)
    without measuring again."""
    with open(path, "w") as f:
        json.dump({"cores": cores, "title": title,
                   "series": {name: {str(n): m for n, m in summary.items()}
                              for name, summary in series.items()}}, f, indent=1)


def replot(json_path, png_path):
    with open(json_path) as f:
        data = json.load(f)
    series = {name: {int(n): m for n, m in summary.items()}
              for name, summary in data["series"].items()}
    plot(png_path, series, data["cores"], data["title"])


def cpu_list(cpus):
    """"0-3,8" for [0, 1, 2, 3, 8]."""
    runs, start = [], None
    for i, c in enumerate(cpus):
        if start is None:
            start = c
        if i + 1 == len(cpus) or cpus[i + 1] != c + 1:
            runs.append(f"{start}" if start == c else f"{start}-{c}")
            start = None
    return ",".join(runs)


def background_cores(seconds):
    """How many of this run's CPUs other programs kept busy over `seconds`, before it starts."""
    t0, b0 = time.monotonic(), machine_ticks()
    time.sleep(seconds)
    return (machine_ticks() - b0) / CLK_TCK / (time.monotonic() - t0)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--producer", required=True)
    ap.add_argument("--test-broker", required=True)
    ap.add_argument("--kafka-line", default="3.9")
    ap.add_argument("--no-kafka", action="store_true", help="test broker only")
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--seconds", type=float, default=3, help="measured window per point")
    ap.add_argument("--plot", default="", help="PNG to draw the curve into (its figures go to "
                    "the same name with .json)")
    ap.add_argument("--replot", default="", help="draw --plot again from this .json, measure "
                    "nothing")
    opts = ap.parse_args()
    if opts.replot:
        replot(opts.replot, opts.plot or os.path.splitext(opts.replot)[0] + ".png")
        return 0
    opts.producer = os.path.abspath(opts.producer)
    opts.warmup = 1.0
    cores = len(CPUS)
    began = time.monotonic()
    idle_busy = background_cores(2.0)
    log(f"CPUs {cpu_list(CPUS)}: {idle_busy:.1f} of {cores} busy with other work before the run")
    notes, series, tables = [], {}, []

    def run_broker(broker, pids, warmup):
        results = measure_broker(opts, broker, pids, warmup, notes)
        if not results:
            return
        summary = summarise(results)
        for m in summary.values():
            m["limit"] = limit_of(m, cores)
        series[broker.name] = summary
        tables.extend(table(broker.name, summary, cores)[0 if not tables else 2:])

    tb = TestBroker(opts.test_broker, topics=[(TOPIC[0], TOPIC[1])])
    try:
        run_broker(tb, [tb.process.pid], 2)
    finally:
        tb.stop()

    if not opts.no_kafka:
        kafka = None
        try:
            kafka = RealKafka(opts.kafka_line, topics=[TOPIC], cluster=True,
                              replication=REPLICATION)
            run_broker(kafka, kafka.pids(), 20)
        except Failed as e:
            notes.append(f"Kafka {opts.kafka_line} cluster: {e}")
        finally:
            if kafka:
                kafka.stop()

    model = cpu_model()
    kafka_desc = "" if opts.no_kafka else (
        f"; Kafka {opts.kafka_line}: three nodes on this machine, replication factor {REPLICATION}")
    total = os.cpu_count()
    where = (f"{cores} cores" if cores == total else
             f"{cores} of its {total} cores (CPUs {cpu_list(CPUS)}, by affinity)")
    out = [f"Machine: {where} ({model}), Linux {os.uname().release}; before the run "
           f"{idle_busy:.1f} of those cores were busy with other work, load average "
           f"{os.getloadavg()[0]:.1f} at the end. One topic of "
           f"{TOPIC[1]} partitions{kafka_desc}. N order-producer processes at SEND_INTERVAL=0; "
           f"per point {opts.seconds:g} s measured after {opts.warmup:g} s of warm-up, "
           f"{opts.rounds} rounds interleaved, medians (the range is the aggregate's over the "
           f"rounds). Total time {time.monotonic() - began:.0f} s.", ""]
    out.extend(tables)
    out.append("")
    out.append("CPU µs/msg: the CPU time of the producers, and of the broker's processes, in the "
               "window (every thread, from /proc/PID/schedstat) over the messages delivered in "
               "it; kernel share: the producers' system time over their user + system time. Cores "
               "busy: CPU seconds per second of window, for the producers together, "
               "the broker's processes, and the rest of the busy time of the run's CPUs (/proc/stat "
               "less the two: other programs, this harness, kernel work charged to no process). "
               f"Limit: cores when under {100 - SATURATED_MACHINE * 100:.0f}% of the run's CPUs "
               "stayed idle (most of them the broker's when it used half of them or more); a "
               f"broker thread when one was busy {SATURATED_THREAD * 100:.0f}% of the window or "
               "more; else round trips: every producer waits for its answer, and nothing is "
               "saturated.")
    for name, summary in series.items():
        fails = sum(m["failures"] or 0 for m in summary.values())
        if fails:
            notes.append(f"{name}: {fails:.0f} failure lines in the windows (medians)")
    if opts.plot:
        try:
            title = f"order-producer, N processes at SEND_INTERVAL=0, on {where}"
            save_figures(os.path.splitext(opts.plot)[0] + ".json", series, cores, title)
            plot(opts.plot, series, cores, title)
            out.append("")
            out.append(f"Curve drawn into {opts.plot}.")
        except ImportError as e:
            notes.append(f"no plot: {e} (Debian's python3-matplotlib draws it)")
    return print_report(out, notes)


if __name__ == "__main__":
    sys.exit(main())
