#!/usr/bin/python3
"""Drives the standalone test broker's secured listeners with Debian's python3-kafka, a client
that authenticates with SaslHandshake v0 and bare token frames (kcat takes the v1 flow), over
TLS and plain TCP, with the certificates that test_ca.py makes (imported as a module here).
Every mechanism must deliver and print its "sasl" and "stored" lines; a wrong password and a
wrong server signature must fail the send; no password may appear in the broker's output.
Run with Debian's /usr/bin/python3.

Usage: python_secure_peer_check.py <path of test-broker>
"""

import logging
import os
import shutil
import subprocess
import sys
import tempfile

from kafka import KafkaProducer

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools", "test-broker"))
from peer_checks import Checks  # noqa: E402
import test_ca  # noqa: E402

PASSWORD = "alice-secret"
check = Checks()
logging.getLogger("kafka").setLevel(logging.CRITICAL)  # its failure logs are expected here


def produce(port, value, **settings):
    """Sends one message; returns its offset, or the exception that the send ended with."""
    producer = None
    try:
        producer = KafkaProducer(bootstrap_servers=f"127.0.0.1:{port}", api_version=(0, 11),
                                 request_timeout_ms=3000, max_block_ms=3000, retries=0,
                                 reconnect_backoff_max_ms=200, **settings)
        return producer.send("orders", key=b"k", value=value.encode()).get(timeout=5).offset
    except Exception as e:  # noqa: BLE001 - the failure is the finding
        return e
    finally:
        if producer:
            producer.close(timeout=1)


def main():
    certs = tempfile.mkdtemp(prefix="op-python-peer-")
    test_ca.make_set(certs)
    tls = ["--tls-cert", f"{certs}/server.pem", "--tls-key", f"{certs}/server.key"]
    broker = subprocess.Popen(
        [sys.argv[1], "--topic", "orders:1",
         "--listener", "SASL_SSL:SASL_SSL", *tls,
         "--listener", "SSL:SSL", *tls,
         "--listener", "SASL_PLAINTEXT:SASL_PLAINTEXT",
         "--listener", "SIGNATURE:SASL_PLAINTEXT", "--fault", "scram-wrong-server-signature",
         "--sasl-user", f"alice:{PASSWORD}"],
        stdout=subprocess.PIPE, text=True, bufsize=1)
    try:
        ports = {}
        for _ in range(5):
            words = broker.stdout.readline().split()
            if words and words[0] == "listener":
                ports[words[1]] = int(words[2].rsplit(":", 1)[1])
        check(len(ports) == 4, f"listener lines {ports}")
        ssl = {"ssl_cafile": f"{certs}/ca.pem", "ssl_check_hostname": True}
        cases = [("SSL", "SSL", None)]
        for listener, protocol in (("SASL_SSL", "SASL_SSL"), ("SASL_PLAINTEXT", "SASL_PLAINTEXT")):
            for mechanism in ("PLAIN", "SCRAM-SHA-256", "SCRAM-SHA-512"):
                cases.append((listener, protocol, mechanism))
        delivered = 0
        for listener, protocol, mechanism in cases:
            settings = {"security_protocol": protocol}
            if protocol.endswith("SSL"):
                settings.update(ssl)
            if mechanism:
                settings.update(sasl_mechanism=mechanism, sasl_plain_username="alice",
                                sasl_plain_password=PASSWORD)
            label = f"{listener} {mechanism or ''}"
            offset = produce(ports.get(listener, 0), label, **settings)
            check(offset == delivered, f"{label}: offset {offset!r}")
            delivered += 1
            # One "sasl" line per connection (python3-kafka opens two), then the stored line.
            sasl = []
            line = broker.stdout.readline()
            while line.startswith("sasl\t"):
                sasl.append(line)
                line = broker.stdout.readline()
            want = f"sasl\t{listener}\t{mechanism}\talice\tsucceeded\tfirst\n"
            check(bool(sasl) == bool(mechanism) and all(l == want for l in sasl),
                  f"{label}: sasl lines {sasl}")
            check(line.startswith(f"stored\torders\t0\t{delivered - 1}\t")
                  and line.endswith("\t6b\t" + label.encode().hex() + "\n"),
                  f"{label}: stored line {line!r}")
        for label, listener, mechanism, password in (
                ("wrong password", "SASL_PLAINTEXT", "SCRAM-SHA-512", "wrong"),
                ("wrong password", "SASL_PLAINTEXT", "PLAIN", "wrong"),
                ("wrong server signature", "SIGNATURE", "SCRAM-SHA-256", PASSWORD)):
            outcome = produce(ports.get(listener, 0), label, security_protocol="SASL_PLAINTEXT",
                              sasl_mechanism=mechanism, sasl_plain_username="alice",
                              sasl_plain_password=password)
            check(isinstance(outcome, Exception), f"{label} with {mechanism}: {outcome!r}")
    finally:
        broker.terminate()
        rest, _ = broker.communicate(timeout=10)
        shutil.rmtree(certs, ignore_errors=True)
    check(broker.returncode == 0, f"test-broker exit status {broker.returncode}")
    check("stored" not in rest, f"nothing stored after the failures: {rest!r}")
    check("SIGNATURE\tSCRAM-SHA-256\talice\tsucceeded" in rest,
          "the broker with the wrong signature took the proof; the client refused its answer")
    check(PASSWORD not in rest, "no password in the broker's output")
    return check.report()


if __name__ == "__main__":
    sys.exit(main())
