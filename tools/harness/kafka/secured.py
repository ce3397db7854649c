"""Secured listeners for real Kafka nodes, beside PLAINTEXT (which stays the inter-broker and
controller listener, so that only clients use these):

  SSL             TLS, server certificate only                        from 0.9
  SASL_PLAINTEXT  SASL on plain TCP: PLAIN, and SCRAM-SHA-256/512     from 0.10 (SCRAM 0.10.2)
  SASL_SSL        SASL inside TLS, the same mechanisms                from 0.10
  MTLS            TLS with a client certificate required              from 1.1
  REAUTH          SASL_SSL whose sessions last 10 s (a client re-authenticates or is dropped)
                                                                      from 2.2

The certificates come from a test CA made at start (pki.py), in DIR/pki; the key store is the
form the line reads (KEY_STORES). One user, `producer`, with a random password in
DIR/secrets/password (readable by its owner alone), is known to every mechanism: PLAIN through
the JAAS text (per listener from 1.0, a JAAS file named on the JVM's command line before), SCRAM
as credentials stored at format time (KRaft from 3.5) or through ZooKeeper (ZooKeeper lines).
A KRaft node before 3.5 cannot hold SCRAM credentials at all: there SASL offers PLAIN alone.

DIR/security.json says what a run has (Security). Nothing here prints a password.
"""

import dataclasses
import json
import os
import secrets
import subprocess

from . import node as nodes, pki, releases, run as runs
from .errors import LauncherError

USER = "producer"
SCRAM = ("SCRAM-SHA-256", "SCRAM-SHA-512")
# Kafka's lowest iteration count, which its tools store by default.
SCRAM_ITERATIONS = 4096
REAUTH_MS = 10000

# (first release, key store form) for the broker's own certificate, the newest form that the
# release reads (the PEM key store of KIP-651 came with 2.7; an unencrypted key in it from 3.6
# here, 2.8 to 3.0 refuse one).
KEY_STORES = [("0.9", "JKS"), ("2.0", "PKCS12"), ("2.8", "PEM-ENCRYPTED"), ("3.6", "PEM")]

# (listener name, security protocol, first release)
LISTENERS = [("SSL", "SSL", "0.9"), ("SASL_PLAINTEXT", "SASL_PLAINTEXT", "0.10"),
             ("SASL_SSL", "SASL_SSL", "0.10"), ("MTLS", "SSL", "1.1"),
             ("REAUTH", "SASL_SSL", "2.2")]


def key_store(release):
    return [form for first, form in KEY_STORES if releases.at_least(release, first)][-1]


def mechanisms(release):
    """The SASL mechanisms a node of the release offers: none before 0.10, PLAIN alone before
    0.10.2 and on KRaft lines before 3.5."""
    if not releases.at_least(release, "0.10"):
        return []
    if not releases.at_least(release, "0.10.2") or (
            not releases.zookeeper_mode(release) and not releases.at_least(release, "3.5")):
        return ["PLAIN"]
    return ["PLAIN", *SCRAM]


def scram_store(release):
    """How SCRAM credentials reach a node: 'format' (KRaft 3.5+), 'zookeeper', or None."""
    if "SCRAM-SHA-256" not in mechanisms(release):
        return None
    return "zookeeper" if releases.zookeeper_mode(release) else "format"


@dataclasses.dataclass
class Security:
    """What the secured listeners of a run need on the client side: `ca`, the client
    certificate and key (mutual TLS), the user and the file holding its password, and per
    listener {name: {"protocol", "mechanisms", "client_certificate", "reauth_ms"}}."""

    ca: str
    client_cert: str
    client_key: str
    user: str
    password_file: str
    key_store: str
    listeners: dict

    def password(self):
        with open(self.password_file) as f:
            return f.read().rstrip("\n")

    def save(self, path):
        with open(path, "w") as f:
            json.dump(dataclasses.asdict(self), f, indent=1)

    @classmethod
    def load(cls, folder):
        path = os.path.join(folder, "security.json")
        try:
            with open(path) as f:
                return cls(**json.load(f))
        except FileNotFoundError:
            raise LauncherError(f"{folder} has no secured listeners (no {path})")

    def kcat_options(self, listener, mechanism=None):
        """kcat -X options (and the -F file that holds the password) for `listener`, with
        `mechanism` on a SASL listener."""
        about = self.listeners[listener]
        options = {"security.protocol": about["protocol"].lower()}
        if "SSL" in about["protocol"].split("_"):
            options["ssl.ca.location"] = self.ca
        if about["client_certificate"]:
            options["ssl.certificate.location"] = self.client_cert
            options["ssl.key.location"] = self.client_key
        argv = [x for k, v in options.items() for x in ("-X", f"{k}={v}")]
        if about["protocol"].startswith("SASL_"):
            mechanism = mechanism or about["mechanisms"][0]
            argv += ["-X", f"sasl.mechanisms={mechanism}", "-F", self._kcat_file()]
        return argv

    def _kcat_file(self):
        """A kcat configuration file with the user and its password (kept beside the password
        file), so that the password is on no command line."""
        path = os.path.join(os.path.dirname(self.password_file), "kcat.conf")
        if not os.path.isfile(path):
            _secret(path, f"sasl.username={self.user}\nsasl.password={self.password()}\n")
        return path


def _secret(path, text):
    with open(os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "w") as f:
        f.write(text)


def listeners_of(release, folder, password, store_password):
    """The secured listeners of a node of `release` whose run lives in `folder`, each with the
    server.properties lines it adds (port 0: the run draws one)."""
    d = os.path.join(folder, "pki")
    wanted = [(n, p) for n, p, first in LISTENERS if releases.at_least(release, first)]
    if not wanted:
        return []
    mechs = mechanisms(release)
    if not mechs:
        wanted = [(n, p) for n, p in wanted if not p.startswith("SASL_")]
    form = key_store(release)
    # One server certificate for every TLS listener: the key store and trust store are node-wide
    # keys, so that lines without per-listener keys read them too.
    tls = {
        "PEM": {"ssl.keystore.type": "PEM",
                "ssl.keystore.location": f"{d}/server-keystore.pem",
                "ssl.truststore.type": "PEM", "ssl.truststore.location": f"{d}/ca.pem"},
        "PEM-ENCRYPTED": {"ssl.keystore.type": "PEM",
                          "ssl.keystore.location": f"{d}/server-keystore-enc.pem",
                          "ssl.key.password": store_password,
                          "ssl.truststore.type": "PEM", "ssl.truststore.location": f"{d}/ca.pem"},
        "PKCS12": {"ssl.keystore.type": "PKCS12", "ssl.keystore.location": f"{d}/server.p12",
                   "ssl.keystore.password": store_password, "ssl.key.password": store_password},
        "JKS": {"ssl.keystore.type": "JKS", "ssl.keystore.location": f"{d}/server.jks",
                "ssl.keystore.password": store_password, "ssl.key.password": store_password},
    }[form]
    if form in ("PKCS12", "JKS"):
        tls.update({"ssl.truststore.type": "JKS", "ssl.truststore.location": f"{d}/truststore.jks",
                    "ssl.truststore.password": store_password})
    out = []
    for name, protocol in wanted:
        props = {}
        prefix = f"listener.name.{name.lower()}."
        if name == wanted[0][0]:
            props.update(tls)
            if mechs:
                props["sasl.enabled.mechanisms"] = ",".join(mechs)
        if protocol.startswith("SASL_") and releases.at_least(release, "1.0"):
            for m in mechs:
                props[f"{prefix}{m.lower()}.sasl.jaas.config"] = jaas_module(m, password)
        if name == "MTLS":
            props[prefix + "ssl.client.auth"] = "required"
        if name == "REAUTH":
            props[prefix + "connections.max.reauth.ms"] = str(REAUTH_MS)
        out.append(nodes.Listener(name, 0, protocol, props))
    return out


def jaas_module(mechanism, password):
    if mechanism == "PLAIN":
        return (f'org.apache.kafka.common.security.plain.PlainLoginModule required '
                f'user_{USER}="{password}";')
    return "org.apache.kafka.common.security.scram.ScramLoginModule required;"


class _Setup:
    """The steps of a secured start that the run calls (run.start's `setup`)."""

    def __init__(self, release, password, store_password):
        self.release, self.password, self.store_password = release, password, store_password
        self.mechs = mechanisms(release)

    def prepare(self, run):
        """Once the run has written its files, before the first start: the certificates, the
        password file, DIR/security.json, and the JAAS file of lines before 1.0, named on the
        JVM's command line of every node."""
        d = os.path.join(run.dir, "pki")
        pki.make(d, self.store_password)
        secret_dir = os.path.join(run.dir, "secrets")
        os.makedirs(secret_dir, mode=0o700)
        password_file = os.path.join(secret_dir, "password")
        _secret(password_file, self.password + "\n")
        first = run.node(run.node_ids()[0])
        Security(
            ca=f"{d}/ca.pem", client_cert=f"{d}/client.pem", client_key=f"{d}/client.key",
            user=USER, password_file=password_file, key_store=key_store(self.release),
            listeners={ln.name: {"protocol": ln.protocol,
                                 "mechanisms": self.mechs if ln.protocol.startswith("SASL_")
                                 else [],
                                 "client_certificate": ln.name == "MTLS",
                                 "reauth_ms": REAUTH_MS if ln.name == "REAUTH" else 0}
                       for ln in first.listeners
                       if ln.name not in (nodes.CLIENT, nodes.CONTROLLER)},
        ).save(os.path.join(run.dir, "security.json"))
        if not self.mechs or releases.at_least(self.release, "1.0"):
            return
        for i in run.node_ids():
            path = run._node_file(i, "jaas.conf")
            modules = "\n".join("  " + jaas_module(m, self.password) for m in self.mechs)
            _secret(path, f"KafkaServer {{\n{modules}\n}};\n")
            with open(run._node_file(i, "jvm-options"), "w") as f:
                f.write(f"-Djava.security.auth.login.config={path}\n")

    def format_options(self):
        """The SCRAM credentials of a KRaft node, stored when its storage is formatted."""
        if scram_store(self.release) != "format":
            return []
        return [x for m in SCRAM for x in (
            "--add-scram",
            f"{m}=[name={USER},iterations={SCRAM_ITERATIONS},password={self.password}]")]

    def zookeeper_started(self, run):
        """The SCRAM credentials of a ZooKeeper line, written to ZooKeeper before the brokers
        start."""
        if scram_store(self.release) != "zookeeper":
            return
        config = ",".join(f"{m}=[iterations={SCRAM_ITERATIONS},password={self.password}]"
                          for m in SCRAM)
        out = subprocess.run(run.tool_command(releases.tool_class(self.release, "configs"), [
            "--zookeeper", "127.0.0.1:" + run._read("zk", "port"), "--alter", "--add-config",
            config, "--entity-type", "users", "--entity-name", USER]),
            capture_output=True, text=True, stdin=subprocess.DEVNULL)
        if out.returncode != 0:
            raise LauncherError("storing the SCRAM users in ZooKeeper failed: "
                                + out.stderr.strip()[-500:].replace(self.password, "***"))


def start(line, folder, broker_ports=(0,), owner_pid=None):
    """runs.start with every secured listener that the line has, beside PLAINTEXT. Returns the
    Run; Security.load(run.dir) tells the client side."""
    release = releases.resolve(line).release
    folder = os.path.abspath(folder)
    password, store_password = secrets.token_hex(12), secrets.token_hex(12)
    listeners = listeners_of(release, folder, password, store_password)
    if not listeners:
        raise LauncherError(f"Kafka {release} has no secured listeners (TLS came with 0.9)")
    return runs.start(line, folder, broker_ports, owner_pid, listeners,
                      setup=_Setup(release, password, store_password))


def describe(run):
    """Lines that tell where a secured run's listeners are and which files a client needs
    (never the password itself)."""
    security = Security.load(run.dir)
    out = []
    for i in run.node_ids():
        out.append(run.describe(i))
        for ln in run.node(i).listeners:
            about = security.listeners.get(ln.name)
            if about is None:
                continue
            what = []
            if "SSL" in about["protocol"].split("_"):
                what.append("TLS, client certificate required" if about["client_certificate"]
                            else "TLS")
            if about["mechanisms"]:
                what.append(", ".join(about["mechanisms"]))
            if about["reauth_ms"]:
                what.append(f"sessions of {about['reauth_ms']} ms")
            out.append(f"  {ln.name} {ln.address} {about['protocol']} ({'; '.join(what)})")
    out.append(f"CA {security.ca}")
    out.append(f"client certificate {security.client_cert}, key {security.client_key}")
    if any(a["mechanisms"] for a in security.listeners.values()):
        out.append(f"user {security.user}, password in {security.password_file}")
    return out
