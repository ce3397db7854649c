#!/usr/bin/python3
"""Side-by-side benchmark over TLS and SASL against one real Kafka 3.9 node with the launcher's
secured listeners, one partition, SEND_INTERVAL=0, every client sending one message at a time:

  throughput   order-producer over PLAINTEXT, order-producer over SSL, librdkafka over the same
               SSL listener, interleaved round by round: msgs/s and client CPU microseconds per
               message, with the ratios TLS / PLAINTEXT and order-producer / librdkafka
  start-up     time from exec to the first success line over SASL_SSL with SCRAM-SHA-512 (the
               user's credentials stored with 4096 iterations) beside PLAINTEXT's, interleaved
  memory       peak RSS over TLS beside PLAINTEXT's (from the throughput runs), and the resident
               size over TLS read every tenth of a long run (1M messages; --quick 200k)

Prints a Markdown report on standard output; progress goes to stderr. Run through
scripts/bench --secured, which builds the programs and passes their paths.
"""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run_bench as rb  # noqa: E402
from harness.kafka import secured  # noqa: E402

TOPIC = "bench"
LINE = "3.9"


class SecuredKafka:
    """A secured Kafka node in a fresh folder, its one-partition topic, the settings a client
    needs per listener; stopped at the end (and by itself should this process die first)."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="op-bench-secured-")
        rb.log(f"starting a secured Kafka {LINE} in {self.dir}")
        try:
            self.run = secured.start(LINE, os.path.join(self.dir, "run"), [0], os.getpid())
            self.run.create_topic(TOPIC, 1)
        except rb.launcher.LauncherError as e:
            self.stop()
            raise rb.Failed(f"Kafka {LINE}: {e}")
        self.security = secured.Security.load(self.run.dir)
        self.node = self.run.node(1)

    def at(self, listener):
        """An object with the `bootstrap` the runner's clients read."""
        return type("Listener", (), {"bootstrap": self.node.listener(listener).address})()

    def producer_env(self, listener, mechanism=None):
        """The producer's security variables for `listener` (none for PLAINTEXT)."""
        if listener == "PLAINTEXT":
            return {}
        about = self.security.listeners[listener]
        env = {"KAFKA_SECURITY_PROTOCOL": about["protocol"], "KAFKA_TLS_CA_FILE": self.security.ca}
        if mechanism:
            env.update(KAFKA_SASL_MECHANISM=mechanism, KAFKA_SASL_USERNAME=self.security.user,
                       KAFKA_SASL_PASSWORD_FILE=self.security.password_file)
        return env

    def stop(self):
        run = getattr(self, "run", None)
        try:
            if run is not None:
                run.stop()
            else:
                opened = rb.launcher.open_run(os.path.join(self.dir, "run"))
                if opened.exists():
                    opened.stop()
        except rb.launcher.LauncherError as e:
            rb.log(f"stopping Kafka {LINE}: {e}")
        shutil.rmtree(self.dir, ignore_errors=True)


def resident_series(producer, kafka, messages, points=10):
    """order-producer over SSL for `messages` sends: (messages, VmRSS KiB, VmHWM KiB) read from
    /proc at every `messages / points`, counted from its success lines."""
    work = tempfile.mkdtemp(prefix="op-bench-rss-")
    try:
        with open(os.path.join(work, "config.toml"), "w") as f:
            f.write(rb.CONFIG_TOML)
        env = dict(os.environ, KAFKA_BROKERS=kafka.at("SSL").bootstrap, KAFKA_TOPIC=TOPIC,
                   SEND_INTERVAL="0", **kafka.producer_env("SSL"))
        for k in ("KAFKA_VERSION", "KAFKA_RETRY_MAX", "KAFKA_RETRY_BACKOFF_MS"):
            env.pop(k, None)
        proc = subprocess.Popen([producer], cwd=work, env=env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE)
        series, count, step = [], 0, max(messages // points, 1)
        try:
            for line in proc.stderr:
                if rb.FAILURE in line:
                    raise rb.Failed(f"order-producer: {line.decode(errors='replace')}")
                if rb.SUCCESS in line:
                    count += 1
                    if count % step == 0:
                        series.append((count, rb.status_kib(proc.pid, "VmRSS"),
                                       rb.status_kib(proc.pid, "VmHWM")))
                        if count >= messages:
                            break
        finally:
            proc.send_signal(signal.SIGTERM)
            proc.communicate(timeout=60)
        if count < messages:
            raise rb.Failed(f"order-producer stopped after {count} messages")
        return series
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--producer", required=True)
    ap.add_argument("--rdkafka", required=True)
    ap.add_argument("--quick", action="store_true")
    ap.add_argument("--rounds", type=int)
    ap.add_argument("--count", type=int, help="messages per throughput run")
    args = ap.parse_args()
    args.warmup = 200
    args.producer, args.rdkafka = os.path.abspath(args.producer), os.path.abspath(args.rdkafka)
    rounds = args.rounds or (3 if args.quick else 5)
    count = args.count or (5000 if args.quick else 20000)
    long_run = 200_000 if args.quick else 1_000_000
    starts = 5 if args.quick else 11

    def interrupted(*_):
        raise KeyboardInterrupt()

    signal.signal(signal.SIGTERM, interrupted)
    runner = rb.Runner(args)
    notes, out = [], []
    kafka = SecuredKafka()
    try:
        tls_conf = ["--conf", "security.protocol=ssl", "--conf",
                    f"ssl.ca.location={kafka.security.ca}"]
        clients = [
            ("order-producer, PLAINTEXT", lambda: runner.order_producer(
                kafka.at("PLAINTEXT"), TOPIC, 1, count)),
            ("order-producer, TLS", lambda: runner.order_producer(
                kafka.at("SSL"), TOPIC, 1, count, extra_env=kafka.producer_env("SSL"))),
            ("librdkafka, TLS", lambda: runner.librdkafka(kafka.at("SSL"), TOPIC, 1, count,
                                                          tls_conf)),
        ]
        results = {name: [] for name, _ in clients}
        for r in range(rounds):
            for name, fn in clients:
                rb.log(f"round {r + 1}/{rounds}: {name}, {count} messages")
                try:
                    results[name].append(fn())
                except rb.Failed as e:
                    notes.append(f"{name}: {e}")

        def fig(name, key):
            return rb.med([x.get(key) for x in results[name]])

        plain, tls, peer = "order-producer, PLAINTEXT", "order-producer, TLS", "librdkafka, TLS"
        out += [f"# Over TLS and SASL: order-producer against Kafka {kafka.run.release}, one "
                f"partition", "",
                f"{rb.cpu_model() or 'unknown CPU'}, {os.cpu_count()} CPUs; {rounds} rounds of "
                f"{count} messages per client after {args.warmup} unmeasured, interleaved; "
                "medians. The key store of the SSL listener: "
                f"{kafka.security.key_store}.", "",
                "| client | msgs/s | × PLAINTEXT | × librdkafka TLS | CPU µs/msg | "
                "× librdkafka TLS | peak RSS MiB |",
                "|---|---|---|---|---|---|---|"]
        for name in (plain, tls, peer):
            rate, cpu, hwm = fig(name, "rate"), fig(name, "cpu_us"), fig(name, "hwm_kib")
            out.append(f"| {name} | {rb.fmt_num(rate)} | {rb.ratio(rate, fig(plain, 'rate'))} | "
                       f"{rb.ratio(rate, fig(peer, 'rate'))} | {rb.fmt_num(cpu, 1)} | "
                       f"{rb.ratio(cpu, fig(peer, 'cpu_us'))} | "
                       f"{rb.fmt_num(hwm and hwm / 1024, 1)} |")
        goals = [("TLS msgs/s ≥ 0.9 × PLAINTEXT", fig(tls, "rate"), fig(plain, "rate"), 0.9, 1),
                 ("TLS msgs/s ≥ librdkafka's over TLS", fig(tls, "rate"), fig(peer, "rate"), 1.0,
                  1),
                 ("TLS CPU µs/msg ≤ librdkafka's over TLS", fig(tls, "cpu_us"),
                  fig(peer, "cpu_us"), 1.0, -1)]
        out += ["", "| goal | ratio | met |", "|---|---|---|"]
        for what, v, ref, bound, sense in goals:
            met = v is not None and ref and (v / ref - bound) * sense >= 0
            out.append(f"| {what} | {rb.ratio(v, ref)} | {'yes' if met else 'NO'} |")

        rb.log(f"start-up: {starts} runs over each, interleaved")
        times = {"PLAINTEXT": [], "SASL_SSL, SCRAM-SHA-512": []}
        for _ in range(starts):
            for label, listener, mechanism in (("PLAINTEXT", "PLAINTEXT", None),
                                               ("SASL_SSL, SCRAM-SHA-512", "SASL_SSL",
                                                "SCRAM-SHA-512")):
                try:
                    times[label].append(rb.first_success_ms(
                        args.producer, kafka.at(listener), TOPIC,
                        kafka.producer_env(listener, mechanism)))
                except rb.Failed as e:
                    notes.append(f"start-up over {label}: {e}")
        base = rb.med(times["PLAINTEXT"])
        out += ["", f"Time from exec to the first success line ({starts} starts each, "
                    "interleaved; medians, min–max):", "",
                "| connection | ms | × PLAINTEXT |", "|---|---|---|"]
        for label, values in times.items():
            m = rb.med(values)
            spread = f" ({min(values):.1f}–{max(values):.1f})" if values else ""
            out.append(f"| {label} | {rb.fmt_num(m, 1)}{spread} | {rb.ratio(m, base)} |")

        rb.log(f"memory: {long_run} messages over TLS")
        try:
            series = resident_series(args.producer, kafka, long_run)
            out += ["", f"Resident size over TLS during one run of {long_run:,} messages "
                        "(VmRSS and VmHWM, MiB):", "",
                    "| messages | RSS | peak |", "|---|---|---|"]
            out += [f"| {n:,} | {rss / 1024:.2f} | {hwm / 1024:.2f} |" for n, rss, hwm in series]
            first, last = series[0], series[-1]
            out += ["", f"From {first[0]:,} to {last[0]:,} messages the peak grew by "
                        f"{(last[2] - first[2]):,} KiB."]
        except rb.Failed as e:
            notes.append(f"memory run: {e}")
    finally:
        kafka.stop()
    return rb.print_report(out, notes)


if __name__ == "__main__":
    sys.exit(main())
