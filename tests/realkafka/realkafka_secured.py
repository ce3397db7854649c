#!/usr/bin/python3
"""order-producer, order-lines --connect and kcat over the secured listeners of a real Kafka node
(the launcher's secured start: SSL, mutual TLS, SASL_PLAINTEXT and SASL_SSL with PLAIN,
SCRAM-SHA-256 and SCRAM-SHA-512, and a SASL_SSL listener whose sessions last 10 s), every record
read back through the node's PLAINTEXT listener.

  realkafka_secured.py --binary P --lines L --config C LINE [--reauth]

LINE is 3.9 or 4. --reauth adds a run of 60 s at SEND_INTERVAL=1s on the re-authenticating
listener. No password is ever printed; a case fails when one shows in any program's output.
Only the Python standard library is used.
"""

import argparse
import os
import re
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import realkafka as rk  # noqa: E402
from harness.kafka import pki, secured  # noqa: E402

SECURITY_VARIABLES = ("KAFKA_SECURITY_PROTOCOL", "KAFKA_TLS_CA_FILE", "KAFKA_TLS_CERT_FILE",
                      "KAFKA_TLS_KEY_FILE", "KAFKA_TLS_SERVER_NAME", "KAFKA_SASL_MECHANISM",
                      "KAFKA_SASL_USERNAME", "KAFKA_SASL_PASSWORD", "KAFKA_SASL_PASSWORD_FILE")
SECURED = re.compile("^" + rk.STAMP + r"安全连接: protocol=(\S+?)(?:, mechanism=(\S+), user=(.*))?$")
TOPIC = "secured"
MESSAGES = 50


def own_version(release):
    return ".".join(release.split(".")[:2] + ["0"])


def ways(security):
    """Every (listener, mechanism) a client can use, mechanism None on a TLS-only listener; the
    re-authenticating listener is the --reauth run's."""
    return [(name, m) for name, about in security.listeners.items() if name != "REAUTH"
            for m in (about["mechanisms"] or [None])]


def client_env(security, node, listener, mechanism=None, **overrides):
    """The producer's variables for `listener` of `node`: protocol, CA, client certificate and
    SASL user as the listener needs them, the password by file; every other security variable
    unset (None). `overrides` replace or add variables (None: unset)."""
    about = security.listeners[listener]
    env = dict.fromkeys(SECURITY_VARIABLES)
    env.update(KAFKA_BROKERS=node.listener(listener).address,
               KAFKA_SECURITY_PROTOCOL=about["protocol"])
    if "SSL" in about["protocol"].split("_"):
        env["KAFKA_TLS_CA_FILE"] = security.ca
    if about["client_certificate"]:
        env.update(KAFKA_TLS_CERT_FILE=security.client_cert, KAFKA_TLS_KEY_FILE=security.client_key)
    if about["protocol"].startswith("SASL_"):
        env.update(KAFKA_SASL_MECHANISM=mechanism, KAFKA_SASL_USERNAME=security.user,
                   KAFKA_SASL_PASSWORD_FILE=security.password_file)
    env.update(overrides)
    return env


def way_name(listener, mechanism):
    return listener + (f".{mechanism}" if mechanism else "")


class Delivered:
    """Every producer run of a node on the one topic, for one read-back at the end."""

    def __init__(self):
        self.successes, self.start_ms, self.end_ms = [], None, None

    def add(self, p):
        self.successes += p.successes
        self.start_ms = min(self.start_ms or p.start_ms, p.start_ms)
        self.end_ms = max(self.end_ms or p.end_ms, p.end_ms)


class SecuredSuite:
    def __init__(self, suite, line, binary_lines):
        self.suite, self.line, self.lines_binary = suite, line, binary_lines
        self.kafka = suite.kafka(line, f"secured-{line}")
        self.delivered = Delivered()
        self.outputs = []  # files and texts that no password may appear in
        self.wrong_password = "not-" + os.urandom(6).hex()

    def start(self):
        run = rk.launcher_step(f"starting a secured Kafka {self.line}", secured.start, self.line,
                               self.kafka.dir, [0], os.getpid())
        self.kafka.run = run
        self.security = secured.Security.load(run.dir)
        self.node = run.node(1)
        self.release = run.release
        self.version = own_version(self.release)
        self.outputs.append("\n".join(secured.describe(run)))

    # ---- runs

    def producer(self, name, env, version=None, config=None, until=None, timeout=60):
        """order-producer with `env` until `until` holds (default: MESSAGES successes) or it
        ends; then SIGTERM. Returns the producer and its exit status."""
        env = dict(env, KAFKA_TOPIC=TOPIC, SEND_INTERVAL=env.get("SEND_INTERVAL", "0"),
                   KAFKA_VERSION=version or self.version)
        p = self.suite.producer(env, f"{self.line}-{name}", config=config)
        self.outputs.append(os.path.join(p.workdir, "stderr.txt"))
        try:
            p.wait_for(until or rk.success_count(MESSAGES), timeout)
        finally:
            status = p.terminate()
        return p, status

    def delivers(self, listener, mechanism, version=None, overrides=None):
        """MESSAGES sends over the listener, no failure, the secured line after the start-up
        line naming the protocol, mechanism and user; kept for the read-back."""
        env = client_env(self.security, self.node, listener, mechanism, **(overrides or {}))
        p, status = self.producer(f"{way_name(listener, mechanism)}-{version or 'own'}", env,
                                  version)
        self.delivered.add(p)
        c = rk.Checks(f"{way_name(listener, mechanism)} at {version or self.version} on "
                      f"Kafka {self.release}")
        c.expect(len(p.successes) >= MESSAGES,
                 f"{len(p.successes)} deliveries in 60 s; last lines:\n{p.log_tail()}")
        c.expect(status == 0, f"exit status {status}")
        c.expect(not p.failures, f"{len(p.failures)} failed sends, first {p.failures[:2]}")
        m = SECURED.match(p.lines[1] if len(p.lines) > 1 else "")
        protocol = self.security.listeners[listener]["protocol"]
        want = (protocol, mechanism, self.security.user if mechanism else None)
        c.expect(rk.STARTED.match(p.lines[0] if p.lines else "") and m and m.groups() == want,
                 f"first lines {p.lines[:2]}, expected the start-up line, then {want}")
        c.expect(rk.TERMINATING.match(p.lines[-1] if p.lines else ""),
                 f"last line is not the termination line: {p.lines[-1:]}")
        c.done()

    def kcat_delivers(self, ways_):
        """kcat produces one message per way through its listener; all read back through
        PLAINTEXT (kcat's messages go to a topic of their own)."""
        c = rk.Checks(f"kcat over the secured listeners of Kafka {self.release}")
        sent = []
        for listener, mechanism in ways_:
            value = f"kcat {way_name(listener, mechanism)} {time.time_ns()}"
            argv = self.kafka.run.kcat_command(["-P", "-t", "kcat"], listener=listener) \
                + self.security.kcat_options(listener, mechanism)
            out = subprocess.run(argv, input=value + "\n", capture_output=True, text=True,
                                 timeout=60)
            self.outputs.append(out.stdout + out.stderr)
            if c.expect(out.returncode == 0, f"kcat -P over {way_name(listener, mechanism)}: "
                                             f"status {out.returncode}: {out.stderr.strip()}"):
                sent.append(value)
        got = {r.value for r in self.kafka.read_back("kcat").values()}
        for value in sent:
            c.expect(value in got, f"{value!r} not read back through PLAINTEXT")
        c.done()

    def connects(self, listener, mechanism):
        """order-lines --check --connect over the listener: status 0, the secured line, the
        topic's three partitions and their leader at the listener's address."""
        env = client_env(self.security, self.node, listener, mechanism, KAFKA_TOPIC=TOPIC,
                         KAFKA_VERSION=self.version)
        out = self.order_lines(env)
        c = rk.Checks(f"order-lines --connect over {way_name(listener, mechanism)}")
        c.expect(out.returncode == 0, f"status {out.returncode}: {out.stderr.strip()}")
        address = self.node.listener(listener).address
        parts = re.findall(rf"^partition (\d+): leader 1 {re.escape(address)}$", out.stdout, re.M)
        c.expect(sorted(parts) == ["0", "1", "2"], f"partitions listed: {out.stdout!r}")
        protocol = self.security.listeners[listener]["protocol"]
        c.expect(re.search(r"^安全连接: protocol=" + protocol, out.stdout, re.M),
                 f"no secured line in {out.stdout!r}")
        # The session report: the TLS version and cipher and the broker certificate over TLS,
        # the mechanism accepted over SASL.
        if "SSL" in protocol.split("_"):
            c.expect(re.search(r"^tls: " + re.escape(address) + r": TLSv1\.[23], cipher \S+$",
                               out.stdout, re.M), f"no TLS session line in {out.stdout!r}")
            c.expect(re.search(r"^broker certificate: subject .+, issuer .+", out.stdout, re.M),
                     f"no broker certificate line in {out.stdout!r}")
        if mechanism:
            c.expect(re.search(r"^sasl: " + re.escape(mechanism) + " accepted for user ",
                               out.stdout, re.M), f"no SASL line in {out.stdout!r}")
        c.done()

    def order_lines(self, env):
        full = {k: v for k, v in os.environ.items() if not k.startswith("KAFKA_")}
        full.update({k: v for k, v in env.items() if v is not None})
        config = os.path.join(self.suite.tmp, "config.toml")
        if not os.path.isfile(config):
            with open(config, "w") as f:
                f.write(self.suite.config)
        out = subprocess.run([self.lines_binary, "--check", "--connect", config], env=full,
                             cwd=self.suite.tmp, capture_output=True, text=True, timeout=150,
                             stdin=subprocess.DEVNULL)
        self.outputs.append(out.stdout + out.stderr)
        return out

    def refused(self, name, listener, mechanism, reason, overrides):
        """Opening fails: the start-up line, the secured line, then the fatal line naming the
        address and `reason` (a regular expression); exit status 1. order-lines --connect gives
        the same reason and status 1."""
        env = client_env(self.security, self.node, listener, mechanism, **overrides)
        p = self.suite.producer(dict(env, KAFKA_TOPIC=TOPIC, SEND_INTERVAL="0",
                                     KAFKA_VERSION=self.version), f"{self.line}-{name}")
        self.outputs.append(os.path.join(p.workdir, "stderr.txt"))
        status = p.wait_exit(150)
        c = rk.Checks(f"{name} on Kafka {self.release}")
        c.expect(status == 1, f"exit status {status}, expected 1")
        m = rk.FATAL_OPEN.match(p.lines[-1] if p.lines else "")
        address = re.escape(self.node.listener(listener).address)
        c.expect(len(p.lines) == 3 and SECURED.match(p.lines[1]) and m
                 and re.search(address + ".*" + reason, m[1]),
                 f"lines {p.lines}, expected the start-up and secured lines and a fatal line "
                 f"naming {address} and /{reason}/")
        out = self.order_lines(dict(env, KAFKA_TOPIC=TOPIC, KAFKA_VERSION=self.version))
        c.expect(out.returncode == 1 and re.search(reason, out.stderr),
                 f"order-lines --connect: status {out.returncode}, {out.stderr.strip()!r}")
        print(f"  {m[1] if m else p.lines[-1:]}")
        c.done()

    def old_flow_on_4(self):
        """Kafka 4 still serves SaslHandshake v0 and the bare SCRAM frames after it: at
        0.10.2.0 opening authenticates and reads the metadata, then every produce request of
        that version is refused (the connection closed), as over PLAINTEXT."""
        env = client_env(self.security, self.node, "SASL_PLAINTEXT", "SCRAM-SHA-512")
        p, status = self.producer("handshake-v0", env, "0.10.2.0",
                                  until=lambda q: len(q.failures) >= 3 or q.successes)
        c = rk.Checks(f"SaslHandshake v0 on Kafka {self.release}")
        c.expect(status == 0 and not any(rk.FATAL_OPEN.match(t) for t in p.lines),
                 f"opening failed (status {status}): {p.log_tail()}")
        c.expect(len(p.failures) >= 3 and not p.successes,
                 f"{len(p.failures)} failures, {len(p.successes)} successes")
        for f in p.failures:
            c.expect(re.fullmatch(r"read tcp 127\.0\.0\.1:\d+: (EOF|connection reset by peer)",
                                  f[3]), f"error text {f[3]!r}, expected the broker closing the "
                                         f"connection on the produce request")
        c.done()

    def reauthenticates(self):
        """SEND_INTERVAL=1s for 60 s on the listener whose sessions last 10 s, without re-sends
        (retry_max = 0), so that a connection the broker closes under a send shows as a
        failure line: none may appear."""
        env = client_env(self.security, self.node, "REAUTH", "SCRAM-SHA-256", SEND_INTERVAL="1s")
        config = re.sub(r"(?m)^retry_max = \d+$", "retry_max = 0", self.suite.config)
        t0 = time.monotonic()
        port = self.node.listener("REAUTH").port
        seen, last = set(), [0.0]

        def sample(q):
            # The client ports of the connections to the listener, about once a second: one
            # port throughout means the producer re-authenticated in place.
            if time.monotonic() - last[0] >= 1:
                last[0] = time.monotonic()
                out = subprocess.run(["ss", "-Htn", "state", "established", "dst",
                                      f"127.0.0.1:{port}"], capture_output=True, text=True)
                seen.update(line.split()[-2] for line in out.stdout.splitlines() if line.strip())
            return time.monotonic() - t0 >= 60

        p, status = self.producer("reauth", env, config=config, until=sample, timeout=65)
        self.delivered.add(p)
        c = rk.Checks(f"60 s on a listener with sessions of "
                      f"{self.security.listeners['REAUTH']['reauth_ms']} ms")
        c.expect(status == 0, f"exit status {status}")
        c.expect(not p.failures, f"{len(p.failures)} failure lines, first {p.failures[:2]}")
        c.expect(len(p.successes) >= 55, f"{len(p.successes)} deliveries in 60 s")
        print(f"  {len(p.successes)} deliveries, {len(p.failures)} failures in "
              f"{time.monotonic() - t0:.0f}s over {len(seen)} connection(s)")
        c.done()

    def read_back(self):
        c = rk.Checks(f"read back through PLAINTEXT on Kafka {self.release}")
        rk.check_delivery(c, self.delivered, self.kafka.read_back(TOPIC))
        c.done()

    def no_password_shown(self):
        """Neither the password nor the wrong one of the failure cases is in any output."""
        c = rk.Checks("no password in any output")
        for secret in (self.security.password(), self.wrong_password):
            for item in self.outputs:
                text = item
                if os.path.isfile(item):
                    with open(item, errors="replace") as f:
                        text = f.read()
                c.expect(secret not in text, f"a password shows in "
                                             f"{item if os.path.isfile(item) else 'an output'}")
        c.expect(len(self.outputs) > 3, "no outputs collected")
        c.done()


def run(suite, line, lines_binary, reauth):
    s = SecuredSuite(suite, line, lines_binary)
    try:
        s.start()
        s.kafka.create_topic(TOPIC, 3)
        name = f"secured.{line}"
        all_ways = ways(s.security)
        # Kafka 4.3.1 refuses the SCRAM exchange of Debian's librdkafka (2.0.2) with "invalid
        # credentials" where it takes ours and kcat's PLAIN with the same user and password
        # file: kcat checks SCRAM on 3.9 only.
        kcat_ways = [w for w in all_ways if line == "3.9" or not (w[1] or "").startswith("SCRAM")]
        suite.case(f"{name}.kcat", s.kcat_delivers, kcat_ways)
        for listener, mechanism in all_ways:
            # One run takes the password from KAFKA_SASL_PASSWORD instead of the file.
            by_variable = {} if (listener, mechanism) != ("SASL_PLAINTEXT", "PLAIN") else {
                "KAFKA_SASL_PASSWORD": s.security.password(), "KAFKA_SASL_PASSWORD_FILE": None}
            suite.case(f"{name}.deliver.{way_name(listener, mechanism)}", s.delivers, listener,
                       mechanism, None, by_variable)
        # The older SASL flows: SaslAuthenticate v0 (1.0), and on 3.9 SaslHandshake v0 with
        # bare frames (0.10.2).
        suite.case(f"{name}.deliver.SASL_SSL.SCRAM-SHA-512.1.0", s.delivers, "SASL_SSL",
                   "SCRAM-SHA-512", "1.0.0")
        if line == "3.9":
            suite.case(f"{name}.deliver.SASL_SSL.SCRAM-SHA-256.0.10.2", s.delivers, "SASL_SSL",
                       "SCRAM-SHA-256", "0.10.2.0")
        else:
            suite.case(f"{name}.handshake-v0", s.old_flow_on_4)
        for listener, mechanism in all_ways:
            suite.case(f"{name}.connect.{way_name(listener, mechanism)}", s.connects, listener,
                       mechanism)
        wrong = os.path.join(suite.tmp, "wrong-password")
        with open(wrong, "w") as f:
            f.write(s.wrong_password + "\n")
        # A CA that signed nothing of the node's.
        other_ca = pki.make_ca(os.path.join(suite.tmp, "other-ca"), "another test CA")
        for case_name, listener, mechanism, reason, overrides in (
                ("wrong-password", "SASL_SSL", "SCRAM-SHA-512",
                 r"authentication.*failed.*invalid credentials",
                 {"KAFKA_SASL_PASSWORD_FILE": wrong}),
                ("unknown-ca", "SSL", None, r"certificate verify failed: unable to get local "
                                            r"issuer certificate", {"KAFKA_TLS_CA_FILE": other_ca}),
                ("name-mismatch", "SASL_SSL", "PLAIN", r"certificate verify failed: hostname "
                                                      r"mismatch",
                 {"KAFKA_TLS_SERVER_NAME": "kafka.invalid"}),
                ("no-client-certificate", "MTLS", None,
                 r"alert (bad certificate|certificate required)",
                 {"KAFKA_TLS_CERT_FILE": None, "KAFKA_TLS_KEY_FILE": None})):
            suite.case(f"{name}.refused.{case_name}", s.refused, case_name, listener, mechanism,
                       reason, overrides)
        if reauth:
            suite.case(f"{name}.reauth", s.reauthenticates)
        suite.case(f"{name}.read-back", s.read_back)
        suite.case(f"{name}.no-password", s.no_password_shown)
    finally:
        s.kafka.stop()


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--binary", required=True, help="order-producer executable")
    ap.add_argument("--lines", required=True, help="order-lines executable")
    ap.add_argument("--config", required=True, help="configuration copied into each run")
    ap.add_argument("--keep", action="store_true", help="keep the run folder")
    ap.add_argument("--reauth", action="store_true", help="the 60 s re-authentication run")
    ap.add_argument("line", choices=["3.9", "4"])
    args = ap.parse_args()
    args.binary = os.path.abspath(args.binary)

    def interrupted(*_):
        raise KeyboardInterrupt()

    signal.signal(signal.SIGTERM, interrupted)
    # The runs set exactly the security variables they use.
    for name in SECURITY_VARIABLES:
        os.environ.pop(name, None)
    suite = rk.Suite(args)
    try:
        run(suite, args.line, os.path.abspath(args.lines), args.reauth)
    except rk.CheckFailed as e:
        suite.failed("setup", str(e))
    return suite.finish()


if __name__ == "__main__":
    sys.exit(main())
