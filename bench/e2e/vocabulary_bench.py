#!/usr/bin/python3
"""What the size of the vocabulary costs the two programs, side by side in one run:

- order-producer's messages per second with SEND_INTERVAL=0 against the test broker, for
  vocabularies of 1 and 16,384 category entries, in interleaved rounds (goal: 16,384 entries
  within 10 % of 1 entry);
- order-lines' lines per second (`-n COUNT --seed 1 FILE > /dev/null`, its start-up taken out)
  for 1 to 16,384 entries, with distinct names and with 4 shared names;
- the start-up of each: order-lines' wall time and peak resident size for one line, and
  order-producer's time from its exec to its first acknowledged message and its peak resident
  size, per vocabulary size.

Every category entry has 5 items. With --baseline-producer and --baseline-lines (another build,
for instance the one before a change) every figure is also taken for that build, in the same
rounds, and the report gives the ratio of the two; order-lines of both builds must then print
the same lines for the same seed and file, which the report checks too.

Usage: vocabulary_bench.py --producer build/order-producer --lines build/order-lines
         --test-broker build/tools/test-broker [--baseline-producer P --baseline-lines L]
         [--rounds 3] [--seconds 3]
Prints a Markdown report on standard output; progress goes to standard error.
"""
import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run_bench import SUCCESS, Failed, TestBroker, status_kib, wait_usage  # noqa: E402

LINE_SIZES = [1, 16, 64, 65, 1024, 4096, 16384]
PRODUCER_SIZES = [1, 16384]
ITEMS = 5


def log(message):
    print(f"vocabulary bench: {message}", file=sys.stderr, flush=True)


def toml_text(entries, shared_names):
    out = ["[order]", ""]
    for i in range(entries):
        name = i % shared_names if shared_names else i
        items = ", ".join(f'"商品{j}"' for j in range(ITEMS))
        out += ["[[order.categories]]", f'name = "类别{name}"', f"items = [{items}]", ""]
    return "\n".join(out)


class Build:
    def __init__(self, name, producer, lines):
        self.name, self.producer, self.lines = name, producer, lines


def run_lines(build, path, count):
    """Wall seconds of `order-lines -n COUNT --seed 1 PATH > /dev/null`."""
    start = time.monotonic()
    with open(os.devnull, "wb") as null:
        proc = subprocess.run([build.lines, "-n", str(count), "--seed", "1", path], stdout=null,
                              stderr=subprocess.PIPE)
    took = time.monotonic() - start
    if proc.returncode != 0:
        raise Failed(f"{build.lines}: exit {proc.returncode}: {proc.stderr.decode(errors='replace')}")
    return took


def peak_rss_kib(build, path):
    """Peak resident KiB of `order-lines -n 1 PATH`, from GNU time: a child of this script would
    count the script's own pages from before its exec."""
    with tempfile.NamedTemporaryFile("r") as out:
        subprocess.run(["/usr/bin/time", "-f", "%M", "-o", out.name, build.lines, "-n", "1", path],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return int(out.read().split()[-1])


def lines_output(build, path, count):
    return subprocess.run([build.lines, "-n", str(count), "--seed", "1", path], check=True,
                          capture_output=True, env=dict(os.environ, TZ="UTC")).stdout


def producer_env(broker, work):
    env = dict(os.environ, KAFKA_BROKERS=broker.bootstrap, KAFKA_TOPIC="bench",
               SEND_INTERVAL="0")
    for k in ("KAFKA_VERSION", "KAFKA_RETRY_MAX", "KAFKA_RETRY_BACKOFF_MS"):
        env.pop(k, None)
    return env


def count_successes(path):
    with open(path, "rb") as f:
        return f.read().count(SUCCESS)


def run_producer(build, broker, config_dir, seconds, warmup=0.5):
    """Messages per second over `seconds` after `warmup`, the time from exec to the first
    acknowledged message, and the peak resident size in KiB."""
    logpath = os.path.join(config_dir, "stderr.log")
    with open(logpath, "wb") as errf:
        start = time.monotonic()
        proc = subprocess.Popen([build.producer], cwd=config_dir,
                                env=producer_env(broker, config_dir),
                                stdout=subprocess.DEVNULL, stderr=errf)
    try:
        first = None
        deadline = start + 60
        while first is None:
            if count_successes(logpath) > 0:
                first = time.monotonic() - start
            elif proc.poll() is not None or time.monotonic() > deadline:
                tail = open(logpath, "rb").read()[-400:].decode(errors="replace")
                raise Failed(f"{build.producer}: no acknowledged message: {tail}")
            else:
                time.sleep(0.0005)
        time.sleep(warmup)
        t0, n0 = time.monotonic(), count_successes(logpath)
        time.sleep(seconds)
        t1, n1 = time.monotonic(), count_successes(logpath)
        hwm = status_kib(proc.pid, "VmHWM")
    finally:
        proc.send_signal(signal.SIGTERM)
        rc, _ = wait_usage(proc)
    if rc != 0:
        raise Failed(f"{build.producer}: exit {rc} after SIGTERM")
    return {"rate": (n1 - n0) / (t1 - t0), "first_ms": first * 1000, "hwm_kib": hwm}


def med(values):
    return statistics.median(values) if values else float("nan")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--producer", required=True)
    parser.add_argument("--lines", required=True)
    parser.add_argument("--test-broker", required=True)
    parser.add_argument("--baseline-producer")
    parser.add_argument("--baseline-lines")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--seconds", type=float, default=3.0)
    opts = parser.parse_args()
    for k in ("producer", "lines", "test_broker", "baseline_producer", "baseline_lines"):
        if getattr(opts, k):
            setattr(opts, k, os.path.abspath(getattr(opts, k)))

    builds = [Build("this build", opts.producer, opts.lines)]
    if opts.baseline_producer and opts.baseline_lines:
        builds.append(Build("baseline", opts.baseline_producer, opts.baseline_lines))

    work = tempfile.mkdtemp(prefix="op-vocabulary-bench-")
    broker = None
    notes = []
    try:
        files = {}
        for size in LINE_SIZES:
            for shared in (0, 4):
                if size == 1 and shared:
                    continue
                folder = os.path.join(work, f"{size}-{shared}")
                os.mkdir(folder)
                path = os.path.join(folder, "config.toml")
                with open(path, "w") as f:
                    f.write(toml_text(size, shared))
                files[(size, shared)] = path

        same = {}
        if len(builds) == 2:
            for key, path in files.items():
                same[key] = lines_output(builds[0], path, 1000) == lines_output(builds[1], path,
                                                                                 1000)

        # order-lines: the line rate from a long and a one-line run, and the one-line run's
        # start-up figures. The count is set per build and size so that a run takes about a
        # second (the baseline makes far fewer lines per second with many entries).
        counts = {}
        for b in builds:
            for key, path in files.items():
                took = run_lines(b, path, 2000)
                one = run_lines(b, path, 1)
                per_line = max((took - one) / 1999, 1e-9)
                counts[(b.name, key)] = max(1000, min(20_000_000, int(1.0 / per_line)))
        lines = {}
        for r in range(opts.rounds):
            log(f"order-lines, round {r + 1} of {opts.rounds}")
            for key, path in files.items():
                for b in builds:
                    count = counts[(b.name, key)]
                    took = run_lines(b, path, count)
                    one = run_lines(b, path, 1)
                    rss = peak_rss_kib(b, path)
                    fig = lines.setdefault((b.name, key), {"rate": [], "start": [], "rss": []})
                    fig["rate"].append((count - 1) / max(took - one, 1e-9))
                    fig["start"].append(one * 1000)
                    fig["rss"].append(rss)

        broker = TestBroker(opts.test_broker)
        producer = {}
        for r in range(opts.rounds):
            log(f"order-producer, round {r + 1} of {opts.rounds}")
            for size in PRODUCER_SIZES:
                for b in builds:
                    try:
                        got = run_producer(b, broker, os.path.dirname(files[(size, 0)]),
                                           opts.seconds)
                    except Failed as e:
                        notes.append(str(e))
                        continue
                    fig = producer.setdefault((b.name, size), {"rate": [], "first_ms": [],
                                                               "hwm_kib": []})
                    for k in fig:
                        fig[k].append(got[k])
    finally:
        if broker:
            broker.stop()
        shutil.rmtree(work, ignore_errors=True)

    out = [f"## Vocabulary size, side by side ({opts.rounds} rounds, medians)", ""]
    out.append("order-producer against the test broker, SEND_INTERVAL=0:")
    out.append("")
    header = "| entries |" + "".join(f" {b.name} msgs/s | first message ms | peak RSS MiB |"
                                    for b in builds)
    out += [header, "|---|" + "---|---|---|" * len(builds)]
    for size in PRODUCER_SIZES:
        row = f"| {size:,} |"
        for b in builds:
            f = producer.get((b.name, size))
            row += (f" {med(f['rate']):,.0f} | {med(f['first_ms']):.1f} | "
                    f"{med(f['hwm_kib']) / 1024:.1f} |" if f else " – | – | – |")
        out.append(row)
    out.append("")
    for b in builds:
        one, big = producer.get((b.name, 1)), producer.get((b.name, 16384))
        if one and big:
            ratio = med(big["rate"]) / med(one["rate"])
            verdict = "met" if ratio >= 0.9 else "NOT met"
            out.append(f"- {b.name}: 16,384 entries at {ratio:.3g}x the rate at 1 entry "
                       f"(goal: within 10 %: {verdict})")
    out.append("")

    out.append("order-lines, `-n COUNT --seed 1 FILE > /dev/null` (start-up taken out), and "
               "its start-up for `-n 1`:")
    out.append("")
    header = "| entries | names |" + "".join(
        f" {b.name} lines/s | ratio to 1 entry | start-up ms | peak RSS MiB |" for b in builds)
    if len(builds) == 2:
        header += " this / baseline | same lines |"
    out += [header, "|---|---|" + "---|---|---|---|" * len(builds) +
            ("---|---|" if len(builds) == 2 else "")]
    for key in files:
        size, shared = key
        row = f"| {size:,} | {'4 shared' if shared else 'distinct'} |"
        rates = []
        for b in builds:
            f, base = lines[(b.name, key)], lines[(b.name, (1, 0))]
            rate = med(f["rate"])
            rates.append(rate)
            row += (f" {rate:,.0f} | {rate / med(base['rate']):.3g} | {med(f['start']):.1f} | "
                    f"{med(f['rss']) / 1024:.1f} |")
        if len(builds) == 2:
            row += f" {rates[0] / rates[1]:.1f}x | {'yes' if same[key] else 'NO'} |"
        out.append(row)
    out.append("")
    for b in builds:
        one = med(lines[(b.name, (1, 0))]["rate"])
        big = med(lines[(b.name, (16384, 0))]["rate"])
        verdict = "met" if big / one >= 0.5 else "NOT met"
        out.append(f"- {b.name}: 16,384 entries at {big / one:.3g}x the line rate at 1 entry "
                   f"(goal: at least 0.5x: {verdict})")
    if notes:
        out += ["", "Failures during the run:"] + [f"- {n}" for n in notes]
    print("\n".join(out))
    return 1 if notes else 0


if __name__ == "__main__":
    sys.exit(main())
