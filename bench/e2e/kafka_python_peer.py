#!/usr/bin/python3
"""The kafka-python peer: a one-at-a-time producer, send(...).get() per message.

linger_ms=0, acks=1; the protocol is pinned to what order-producer speaks by default
(api_version 0.10.0: Produce v2, message format 1) so every client sends the same bytes.

Usage: kafka_python_peer.py --broker HOST:PORT --topic T [--count N] [--warmup W] [--value TEXT]
Prints: result msgs=N seconds=S rate=R p50_us=X p99_us=Y hwm_kib=K; exits 1 on any failure.
"""
import argparse
import sys
import time

from kafka import KafkaProducer


def peak_rss_kib():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--broker", default="127.0.0.1:9092")
    ap.add_argument("--topic", default="bench")
    ap.add_argument("--partitions", type=int, default=1)  # accepted for a common command line
    ap.add_argument("--count", type=int, default=10000)
    ap.add_argument("--warmup", type=int, default=200)
    ap.add_argument("--value", default="图书\t编程\t3\t2026-12-31\t90\tY")
    a = ap.parse_args()
    value = a.value.encode()
    producer = KafkaProducer(bootstrap_servers=[a.broker], client_id="bench-kafka-python",
                             acks=1, linger_ms=0, api_version=(0, 10, 0), retries=0)
    samples = []
    started = 0.0
    for i in range(a.warmup + a.count):
        if i == a.warmup:
            started = time.monotonic()
        t0 = time.monotonic_ns()
        producer.send(a.topic, value=value).get(timeout=30)
        if i >= a.warmup:
            samples.append(time.monotonic_ns() - t0)
    seconds = time.monotonic() - started
    samples.sort()
    p50 = samples[int(0.50 * len(samples))] / 1e3
    p99 = samples[min(len(samples) - 1, int(0.99 * len(samples)))] / 1e3
    print(f"result msgs={a.count} seconds={seconds:.6f} rate={a.count / seconds:.1f} "
          f"p50_us={p50:.1f} p99_us={p99:.1f} hwm_kib={peak_rss_kib()}", flush=True)
    producer.close(timeout=5)
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except Exception as e:  # any client failure ends the run with a message, not a trace
        print(f"kafka_python_peer: {type(e).__name__}: {e}", file=sys.stderr)
        sys.exit(1)
