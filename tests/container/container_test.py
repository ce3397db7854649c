#!/usr/bin/python3
"""The container image, built by scripts/image and run with podman against the test broker.

  container_test.py --source DIR --broker PATH

Builds the image (scripts/image, whose last line must be the reference), then:
  size       the image is at most 20 MB
  mounted    a vocabulary mounted read-only over the example and the variables passed with -e,
             the broker named by a host name: tini is PID 1, the producer runs as the image's
             user; the success lines are the broker's stored records (same partition, offset
             and value), from the mounted vocabulary; `podman stop` gives the termination line
             and exit status 0
  opening    `podman stop` during an opening against a broker that never answers ends the
             container at once with the producer killed by SIGTERM (status 143), not after the
             stop time-out (SIGKILL, 137)
  time-zone  TZ=Etc/GMT-14 and TZ=Etc/GMT+12 (26 hours apart) give the dates of their zones in
             the order lines, drawn from the example vocabulary that the image holds
  broken     a broken mounted config.toml gives the load failure line and exit status 1
  secured    SASL_SSL with SCRAM-SHA-512 over the image's OpenSSL, the CA file and the password
             file mounted (a secret): the extra start-up line, success lines, no password in the
             output; the image's own trust store (no CA file) refuses the test CA's certificate

Exits 77 (skipped) when podman or mmdebstrap is missing. The podman flags are this machine's:
runc (crun refuses its hybrid cgroups) and limits that a process here may set.
"""

import argparse
import datetime
import os
import re
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import tomllib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from harness.tally import Tally  # noqa: E402
from harness.test_broker import TestBroker  # noqa: E402

PODMAN_FLAGS = ["--runtime", "runc",
                "--ulimit", "nofile=20000:20000", "--ulimit", "nproc=1000:1000"]
MAX_IMAGE_BYTES = 20 * 1000 * 1000
STAMP = r"\d{4}/\d\d/\d\d \d\d:\d\d:\d\d "
SUCCESS = re.compile("^" + STAMP + r"发送成功: 分区=(-?\d+), 偏移量=(-?\d+), 数据=(.*)$", re.M)
TERMINATING = re.compile("^" + STAMP + r"接收到终止信号，关闭生产者\.\.\.$")
LOAD_FAILED = re.compile("^" + STAMP + r"加载配置失败: .+", re.M)
STARTED = re.compile("^" + STAMP + r"启动订单生产者: ", re.M)

MOUNTED_VOCABULARY = """\
[order]
scores = [7]
valids = ["Q"]

[[order.categories]]
name = "容器"
items = ["镜像", "只读"]
"""

check = Tally(show_passes=True)


def podman(*args, check_status=True, **kwargs):
    result = subprocess.run(["podman", *args], capture_output=True, text=True, **kwargs)
    if check_status and result.returncode != 0:
        raise RuntimeError(f"podman {' '.join(args)}: status {result.returncode}: {result.stderr}")
    return result


class Containers:
    """Names of this run's containers, removed at the end."""

    def __init__(self):
        self.prefix = f"op-container-test-{os.getpid()}"
        self.names = []

    def run(self, name, image, *options, detach=True):
        full = f"{self.prefix}-{name}"
        self.names.append(full)
        args = ["run", *PODMAN_FLAGS, "--name", full, "--network", "host", *options, image]
        if detach:
            podman(args[0], "-d", *args[1:])
        else:
            return full, podman(*args, check_status=False)
        return full

    def logs(self, name):
        result = podman("logs", name)
        return result.stdout + result.stderr

    def wait_for(self, name, pattern, count=1, timeout=30):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            text = self.logs(name)
            if len(pattern.findall(text)) >= count:
                return text
            time.sleep(0.2)
        raise RuntimeError(f"{name}: no {count} lines of {pattern.pattern} in {timeout} s:\n{text}")

    def exit_status(self, name):
        return int(podman("wait", name).stdout.strip())

    def remove_all(self):
        for name in self.names:
            podman("rm", "--force", "--time", "0", name, check_status=False)


def successes(text):
    return {(int(p), int(o)): line for p, o, line in SUCCESS.findall(text)}


def build_image(source, reference):
    started = time.monotonic()
    result = subprocess.run([os.path.join(source, "scripts", "image"), reference],
                            stdout=subprocess.PIPE, text=True)
    print(f"scripts/image took {time.monotonic() - started:.1f} s", flush=True)
    if result.returncode != 0:
        raise RuntimeError(f"scripts/image failed with status {result.returncode}")
    lines = result.stdout.strip().splitlines()
    check(lines and lines[-1] == reference,
          f"scripts/image prints the reference last: {lines[-1:]}")


def test_size(reference):
    size = int(podman("image", "inspect", "--format", "{{.Size}}", reference).stdout)
    print(f"image size {size} bytes", flush=True)
    check(size <= MAX_IMAGE_BYTES, f"image size {size} bytes, at most {MAX_IMAGE_BYTES}")


def test_mounted(containers, reference, broker, work):
    config = os.path.join(work, "config.toml")
    with open(config, "w") as f:
        f.write(MOUNTED_VOCABULARY)
    os.chmod(config, 0o644)
    topic = "container-mounted"
    # The broker by a host name, as in a compose file: the C library in the image resolves it
    # through the /etc/hosts that podman writes.
    port = broker.address.rsplit(":", 1)[1]
    name = containers.run("mounted", reference,
                          "--volume", f"{config}:/etc/order-producer/config.toml:ro",
                          "--add-host", "order-test-broker:127.0.0.1",
                          "--env", f"KAFKA_BROKERS=order-test-broker:{port}",
                          "--env", f"KAFKA_TOPIC={topic}", "--env", "SEND_INTERVAL=100ms")
    containers.wait_for(name, SUCCESS, count=3)

    top = podman("top", name, "pid", "user", "args").stdout.splitlines()[1:]
    processes = [line.split(None, 2) for line in top]
    check(any(p[0] == "1" and p[2].startswith("/usr/bin/tini") for p in processes),
          f"tini is PID 1: {top}")
    check(any(p[0] != "1" and p[1] == "order-producer" and p[2].startswith("order-producer")
              for p in processes), f"the producer runs as order-producer, not as PID 1: {top}")

    stop = podman("stop", "--time", "30", name)
    check(stop.returncode == 0, "podman stop")
    check(containers.exit_status(name) == 0, "exit status 0 after podman stop")
    text = containers.logs(name)
    lines = text.rstrip("\n").split("\n")
    check(TERMINATING.match(lines[-1]) is not None, f"the termination line last: {lines[-1]!r}")

    sent = successes(text)
    stored = {key: value.decode() for key, value in broker.records(topic).items()}
    check(len(sent) >= 3 and sent == stored,
          f"{len(sent)} success lines are the {len(stored)} stored records")
    fields = [line.split("\t") for line in sent.values()]
    check(all(f[0] == "容器" and f[1] in ("镜像", "只读") and f[4] == "7" and f[5] == "Q"
              for f in fields), "every line is drawn from the mounted vocabulary")


def test_opening(containers, reference):
    # Listens but never accepts: the kernel completes the connection and nothing ever answers.
    silent = socket.socket()
    silent.bind(("127.0.0.1", 0))
    silent.listen(16)
    address = "%s:%d" % silent.getsockname()
    name = containers.run("opening", reference, "--env", f"KAFKA_BROKERS={address}")
    connected, _, _ = select.select([silent], [], [], 30)
    check(bool(connected), "the producer connects to the silent broker")
    started = time.monotonic()
    podman("stop", "--time", "10", name)
    elapsed = time.monotonic() - started
    status = containers.exit_status(name)
    text = containers.logs(name)
    silent.close()
    check(status == 143,
          f"status 143 (the producer ended by SIGTERM, not by the stop time-out): {status}")
    check(elapsed < 2, f"gone {elapsed:.2f} s after podman stop")
    check(STARTED.search(text) and not TERMINATING.search(text) and not SUCCESS.search(text),
          f"only the start-up line: {text!r}")


def test_time_zone(containers, reference, broker, source):
    with open(os.path.join(source, "config.toml.example"), "rb") as f:
        categories = {c["name"] for c in tomllib.load(f)["order"]["categories"]}
    zones = {"Etc/GMT-14": 14, "Etc/GMT+12": -12}  # POSIX signs: GMT-14 is 14 hours east

    def dates(hours):
        now = datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(hours=hours)
        return now.date().isoformat()

    expected = {zone: {dates(hours)} for zone, hours in zones.items()}
    names = {zone: containers.run("tz" + str(hours), reference, "--env", f"TZ={zone}",
                                  "--env", f"KAFKA_BROKERS={broker.address}",
                                  "--env", "KAFKA_TOPIC=container-tz")
             for zone, hours in zones.items()}
    seen = {}
    for zone, name in names.items():
        line = next(iter(successes(containers.wait_for(name, SUCCESS)).values()))
        fields = line.split("\t")
        seen[zone] = fields[3]
        check(fields[0] in categories, f"{zone}: the category {fields[0]} is the example's")
        podman("rm", "--force", "--time", "0", name)
    for zone, hours in zones.items():
        expected[zone].add(dates(hours))
        check(seen[zone] in expected[zone],
              f"{zone}: date {seen[zone]} in {sorted(expected[zone])}")
    check(seen["Etc/GMT-14"] != seen["Etc/GMT+12"], "the two zones' dates differ")


def test_broken(containers, reference, work):
    config = os.path.join(work, "broken.toml")
    with open(config, "w") as f:
        f.write("[kafka]\nbrokers = [\"localhost:9092\"\n")
    os.chmod(config, 0o644)
    _, result = containers.run("broken", reference,
                               "--volume", f"{config}:/etc/order-producer/config.toml:ro",
                               detach=False)
    check(result.returncode == 1, f"exit status 1 for a broken config.toml: {result.returncode}")
    check(LOAD_FAILED.search(result.stderr) is not None and not STARTED.search(result.stderr),
          f"the load failure line alone: {result.stderr!r}")


def test_secured(containers, reference, broker_path, source, work):
    ca = os.path.join(work, "ca")
    subprocess.run(["/usr/bin/python3", os.path.join(source, "tools", "test-broker", "test_ca.py"),
                    ca], check=True, stdout=subprocess.DEVNULL)
    for name in os.listdir(ca):
        os.chmod(os.path.join(ca, name), 0o644)  # the image's user reads the mounted files
    password = "container-secret"
    secret = os.path.join(work, "kafka-password")
    with open(secret, "w") as f:
        f.write(password + "\n")
    os.chmod(secret, 0o644)
    secured = TestBroker(broker_path, ["--topic", "container-secured:1",
                                       "--listener", "SASL_SSL:SASL_SSL",
                                       "--tls-cert", os.path.join(ca, "server.pem"),
                                       "--tls-key", os.path.join(ca, "server.key"),
                                       "--sasl-user", "alice:" + password],
                         keep_records=True, listeners=1)
    try:
        port = secured.listeners["SASL_SSL"].rsplit(":", 1)[1]
        common = ["--volume", f"{ca}/ca.pem:/etc/order-producer/ca.pem:ro",
                  "--volume", f"{secret}:/run/secrets/kafka-password:ro",
                  "--env", f"KAFKA_BROKERS=localhost:{port}", "--env", "KAFKA_TOPIC=container-secured",
                  "--env", "KAFKA_SECURITY_PROTOCOL=SASL_SSL", "--env", "KAFKA_VERSION=2.8.0",
                  "--env", "KAFKA_SASL_MECHANISM=SCRAM-SHA-512", "--env", "KAFKA_SASL_USERNAME=alice",
                  "--env", "KAFKA_SASL_PASSWORD_FILE=/run/secrets/kafka-password"]
        name = containers.run("secured", reference, *common,
                              "--env", "KAFKA_TLS_CA_FILE=/etc/order-producer/ca.pem")
        text = containers.wait_for(name, SUCCESS, count=2)
        podman("stop", "--time", "30", name)
        text = containers.logs(name)
        check("安全连接: protocol=SASL_SSL, mechanism=SCRAM-SHA-512, user=alice\n" in text,
              "the secured start-up line")
        check(len(successes(text)) >= 2 and
              successes(text) == {k: v.decode() for k, v in secured.records("container-secured").items()},
              "SASL_SSL success lines are the stored records")
        check(password not in text, "no password in the output")

        _, refused = containers.run("store", reference, *common, detach=False)
        check(refused.returncode == 1 and "unable to get local issuer certificate" in refused.stderr,
              f"the image's trust store loads and refuses the test CA: {refused.stderr[-300:]!r}")
    finally:
        secured.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--broker", required=True)
    args = parser.parse_args()
    for tool in ("podman", "mmdebstrap"):
        if not shutil.which(tool):
            print(f"skipped: {tool} not found")
            return 77

    reference = f"localhost/order-producer:container-test-{os.getpid()}"
    containers = Containers()
    broker = None
    work = tempfile.mkdtemp(prefix="order-producer-container-")
    try:
        build_image(args.source, reference)
        test_size(reference)
        broker = TestBroker(args.broker, ["--topic", "container-mounted:3",
                                          "--topic", "container-tz:1"], keep_records=True)
        test_mounted(containers, reference, broker, work)
        test_opening(containers, reference)
        test_time_zone(containers, reference, broker, args.source)
        test_broken(containers, reference, work)
        test_secured(containers, reference, args.broker, args.source, work)
    finally:
        containers.remove_all()
        if broker:
            broker.stop()
        podman("rmi", reference, check_status=False)
        shutil.rmtree(work, ignore_errors=True)
    return check.report()


if __name__ == "__main__":
    sys.exit(main())
