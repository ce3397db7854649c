#!/usr/bin/python3
"""order-lines --send against a real Apache Kafka broker of LINE, read back with kcat.

  counts   four producers, 2,000 messages on a topic of 3 partitions: the summary's counts equal
           the records the topic holds, every record is an order line of the configuration
           without a key, and every partition got some
  sigint   an open-ended run at 500 messages/s stopped by SIGINT after two seconds (and a second
           SIGINT at once): exit status 0, a summary that parses as JSON, and as many records in
           the topic as it counts delivered

Usage: send_mode.py --lines order-lines --config FILE LINE
Exits non-zero when a check fails. Only the Python standard library is used.
"""

import argparse
import json
import os
import signal
import subprocess
import sys
import tempfile
import time

from realkafka import CheckFailed, Checks, Kafka


def run_lines(args, work, bootstrap, topic, extra, interrupt_after=None):
    """order-lines --send --json EXTRA: (exit status, summary or None, stderr)."""
    env = {"PATH": "/usr/bin:/bin", "TZ": "UTC", "KAFKA_BROKERS": bootstrap, "KAFKA_TOPIC": topic}
    if args.line.split(".")[0] == "4":
        env["KAFKA_VERSION"] = "3.9.0"  # Kafka 4 removed the default version's produce requests
    proc = subprocess.Popen([args.lines, "--send", "--json", "--progress", "1s"] + extra,
                            cwd=work, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if interrupt_after is not None:
        time.sleep(interrupt_after)
        proc.send_signal(signal.SIGINT)
        proc.send_signal(signal.SIGINT)
    try:
        out, err = proc.communicate(timeout=120)
    except subprocess.TimeoutExpired:
        proc.kill()
        out, err = proc.communicate()
    try:
        summary = json.loads(out)
    except ValueError:
        summary = None
    return proc.returncode, summary, err.decode(errors="replace")


def order_line_ok(value, categories):
    fields = value.split("\t")
    return len(fields) == 6 and fields[0] in categories and 1 <= int(fields[2]) <= 10


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--lines", required=True, help="order-lines executable")
    ap.add_argument("--config", required=True, help="configuration for the runs")
    ap.add_argument("line", help="the Kafka line, e.g. 3.9")
    args = ap.parse_args()
    args.lines = os.path.abspath(args.lines)
    tmp = tempfile.mkdtemp(prefix="realkafka-send-")
    work = os.path.join(tmp, "run")
    os.makedirs(work)
    with open(args.config) as f:
        config = f.read()
    with open(os.path.join(work, "config.toml"), "w") as f:
        f.write(config)
    # The category names of the configuration, for the check of the stored lines.
    categories = {l.split("=", 1)[1].strip().strip('"') for l in config.splitlines()
                  if l.strip().startswith("name")}

    def interrupted(*_):
        raise KeyboardInterrupt()

    signal.signal(signal.SIGTERM, interrupted)  # ctest's time-out: stop the broker on the way out
    kafka = Kafka(args.line, os.path.join(tmp, "kafka"))
    failed = []
    try:
        kafka.start()
        bootstrap = kafka.bootstrap()

        c = Checks("counts")
        kafka.create_topic("counts", 3)
        status, s, err = run_lines(args, work, bootstrap, "counts",
                                   ["-n", "2000", "--producers", "4"])
        c.expect(status == 0, f"exit status {status}: {err[-500:]}")
        c.expect(s is not None, "no JSON summary")
        if s:
            c.expect((s["delivered"], s["failed"], s["producers"]) == (2000, 0, 4), f"{s}")
            records = kafka.read_back("counts")
            c.expect(len(records) == s["delivered"], f"{len(records)} records stored")
            c.expect(all(r.keylen == -1 for r in records.values()), "a record with a key")
            bad = [r.value for r in records.values() if not order_line_ok(r.value, categories)]
            c.expect(not bad, f"not order lines: {bad[:3]}")
            c.expect({r.partition for r in records.values()} == {0, 1, 2}, "a partition unused")
        try:
            c.done()
            print("PASS counts", flush=True)
        except CheckFailed as e:
            failed.append(str(e))

        c = Checks("sigint")
        kafka.create_topic("sigint", 1)
        status, s, err = run_lines(args, work, bootstrap, "sigint",
                                   ["-n", "0", "--rate", "500"], interrupt_after=2.0)
        c.expect(status == 0, f"exit status {status}: {err[-500:]}")
        c.expect(s is not None, "no JSON summary after SIGINT")
        if s:
            c.expect(s["failed"] == 0 and s["delivered"] > 0, f"{s}")
            records = kafka.read_back("sigint")
            c.expect(len(records) == s["delivered"], f"{len(records)} records, summary {s}")
            c.expect(s["rate"]["target"] == 500 and "lateness_us" in s, f"{s}")
        try:
            c.done()
            print("PASS sigint", flush=True)
        except CheckFailed as e:
            failed.append(str(e))
    except CheckFailed as e:
        failed.append(str(e))
    finally:
        try:
            kafka.stop()
        except CheckFailed as e:
            failed.append(str(e))
    for f in failed:
        print(f"FAIL {f}", flush=True)
    if not failed:
        subprocess.run(["rm", "-rf", tmp])
    else:
        print(f"files kept in {tmp}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
