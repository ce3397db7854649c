#!/usr/bin/python3
"""The Kubernetes manifests of deploy/kubernetes/, played with `podman kube play` against the
test broker.

  kube_test.py --source DIR --broker PATH

Builds the image with scripts/image as the image test does (podman's layer cache keeps that
test's compile, so a second build takes seconds), then plays a copy of the files that
kustomization.yaml lists, changed only where this machine needs it: the test's image, the test
broker's address in KAFKA_BROKERS, hostNetwork (the broker listens on loopback), restartPolicy
OnFailure (podman 4.3 starts an init container again and again under Always, so the producer
never starts) and names of this run's own.
  manifests  the ConfigMap holds config.toml.example; the init container runs `order-lines
             --check` with the producer's image, environment and mounts; the six variables, the
             security settings and a grace period of at least the systemd unit's stop time-out
  replicas   3 pods run, each producer as the image's user with no capabilities under seccomp;
             the success lines of the 3 replicas are together the broker's stored records (same
             partition, offset and value), each record in the lines of exactly one, and each
             replica has its own share
  stop       `podman pod stop` with the grace period (SIGTERM): each producer's last line is the
             termination line and its exit status 0
  down       `podman kube down` leaves no pod and no container (and, where podman can remove
             it, not the ConfigMap's volume)
  broken     a ConfigMap whose vocabulary does not load (this copy with restartPolicy Never, under
             which a failing init container fails the pod; podman 4.3 runs it again at once
             under OnFailure, for some 25 s): the play fails at the init container, whose one
             line is the load failure line, and the producer container never starts

podman 4.3 writes a ConfigMap's file anew (emptied, then written) for every pod it creates, so a
producer that starts in that instant reads an empty file, exits 1 with the line that there is no
category, and the restart policy starts it again. Such a first run is passed over (and counted
in the output); a producer that cannot send at all still fails the checks.

Exits 77 (skipped) when podman or mmdebstrap is missing.
"""

import argparse
import copy
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

import yaml

import container_test
from container_test import STAMP, SUCCESS, TERMINATING, TestBroker, podman, successes

check = container_test.check
MANIFESTS = os.path.join("deploy", "kubernetes")
STARTED_LINE = re.compile("^" + STAMP + r"启动订单生产者: ")
NO_CATEGORY_LINE = re.compile("^" + STAMP + r"无法生成订单: 配置中没有商品类别$")
CHECK_LOAD_FAILED = re.compile(r"^加载配置失败: .+")
SIX_VARIABLES = ["KAFKA_BROKERS", "KAFKA_TOPIC", "SEND_INTERVAL", "KAFKA_VERSION",
                 "KAFKA_RETRY_MAX", "KAFKA_RETRY_BACKOFF_MS"]
BROKEN_VOCABULARY = "[order]\nscores = [60, 70\n"
# podman's defaults exceed what a process here may set, and crun refuses this machine's cgroups.
CONTAINERS_CONF = """\
[containers]
default_ulimits = ["nofile=20000:20000", "nproc=1000:1000"]

[engine]
runtime = "runc"
"""
REPLICA_LINES = 3


class NoAliases(yaml.SafeDumper):
    """Writes a list that two containers share (a YAML anchor) out in full at both places."""

    def ignore_aliases(self, data):
        return True


def load_manifests(source):
    folder = os.path.join(source, MANIFESTS)
    with open(os.path.join(folder, "kustomization.yaml")) as f:
        resources = yaml.safe_load(f)["resources"]
    documents = []
    for name in resources:
        with open(os.path.join(folder, name)) as f:
            documents += [d for d in yaml.safe_load_all(f) if d]
    kinds = {d["kind"]: d for d in documents}
    check(sorted(kinds) == ["ConfigMap", "Deployment"] and len(documents) == 2,
          f"kustomization.yaml lists one ConfigMap and one Deployment: {resources}")
    return kinds["ConfigMap"], kinds["Deployment"]


def variable(container, name):
    return next((e.get("value") for e in container.get("env", []) if e["name"] == name), None)


def unit_stop_seconds(source):
    with open(os.path.join(source, "packaging", "order-producer.service")) as f:
        match = re.search(r"^TimeoutStopSec=(\d+)(min|s)?$", f.read(), re.M)
    return int(match.group(1)) * (60 if match.group(2) == "min" else 1)


def test_manifests(source, reference, config_map, deployment):
    with open(os.path.join(source, "config.toml.example")) as f:
        check(config_map["data"].get("config.toml") == f.read(),
              "the ConfigMap's config.toml is config.toml.example")
    spec = deployment["spec"]
    pod = spec["template"]["spec"]
    check(spec["replicas"] == 3, f"replicas: {spec['replicas']}")
    (init,), (producer,) = pod["initContainers"], pod["containers"]
    check(init.get("args") == ["order-lines", "--check"] and "command" not in init,
          f"the init container runs order-lines --check under the image's tini: {init.get('args')}")
    for key in ("image", "env", "volumeMounts", "securityContext"):
        check(init.get(key) == producer.get(key), f"the init container has the producer's {key}")
    check([e["name"] for e in producer["env"]] == SIX_VARIABLES,
          f"the six variables: {[e['name'] for e in producer['env']]}")
    mount = producer["volumeMounts"][0]
    volume = next(v for v in pod["volumes"] if v["name"] == mount["name"])
    check(mount["mountPath"] == "/etc/order-producer" and mount.get("readOnly") is True
          and volume["configMap"]["name"] == config_map["metadata"]["name"],
          f"the ConfigMap is mounted read-only in the working directory: {mount}")

    user = podman("image", "inspect", "--format", "{{.Config.User}}", reference).stdout.strip()
    context = pod["securityContext"]
    check(context.get("runAsNonRoot") is True
          and f"{context.get('runAsUser')}:{context.get('runAsGroup')}" == user
          and context.get("seccompProfile") == {"type": "RuntimeDefault"},
          f"the pod runs as the image's user {user} under the runtime's seccomp: {context}")
    restricted = producer["securityContext"]
    check(restricted == {"readOnlyRootFilesystem": True, "allowPrivilegeEscalation": False,
                         "capabilities": {"drop": ["ALL"]}},
          f"read-only root, no privilege escalation, no capability: {restricted}")
    grace, unit = pod["terminationGracePeriodSeconds"], unit_stop_seconds(source)
    check(grace >= unit, f"grace period {grace} s, at least the unit's stop time-out {unit} s")
    check(not any(k in producer for k in ("livenessProbe", "readinessProbe", "startupProbe")),
          "no probe")


def test_copy(config_map, deployment, prefix, reference, broker, vocabulary=None,
              restart="OnFailure"):
    """The manifests as this machine plays them, under names of this run's own."""
    config_map, deployment = copy.deepcopy(config_map), copy.deepcopy(deployment)
    config_map["metadata"]["name"] = prefix + "-config"
    if vocabulary is not None:
        config_map["data"]["config.toml"] = vocabulary
    deployment["metadata"]["name"] = prefix
    pod = deployment["spec"]["template"]["spec"]
    pod["hostNetwork"] = True
    pod["restartPolicy"] = restart
    for volume in pod["volumes"]:
        if "configMap" in volume:
            volume["configMap"]["name"] = config_map["metadata"]["name"]
    for container in pod["initContainers"] + pod["containers"]:
        container["image"] = reference
        container["env"] = [dict(e, value=broker) if e["name"] == "KAFKA_BROKERS" else e
                            for e in container["env"]]
    return yaml.dump_all([config_map, deployment], Dumper=NoAliases, allow_unicode=True,
                         sort_keys=False)


class Play:
    """One `podman kube play` of a copy; its pods, containers and volume go at the end."""

    def __init__(self, work, prefix, text):
        self.prefix = prefix
        self.path = os.path.join(work, prefix + ".yaml")
        with open(self.path, "w") as f:
            f.write(text)
        self.env = dict(os.environ, CONTAINERS_CONF=os.path.join(work, "containers.conf"))

    def play(self):
        return subprocess.run(["podman", "kube", "play", self.path], capture_output=True,
                              text=True, env=self.env)

    def down(self):
        args = ["kube", "down", self.path]
        # podman 4.4 and later remove the ConfigMap's volume with --force; 4.3 keeps it.
        force = "--force" in podman("kube", "down", "--help").stdout
        return podman(*args[:2], *(["--force"] if force else []), *args[2:],
                      check_status=False), force

    def names(self, kind):
        listed = (podman("pod", "ps", "--format", "{{.Name}}") if kind == "pod" else
                  podman("ps", "--all", "--format", "{{.Names}}")).stdout.split()
        return sorted(n for n in listed if n.startswith(self.prefix + "-"))

    def volumes(self):
        listed = podman("volume", "ls", "--format", "{{.Name}}").stdout.split()
        return [n for n in listed if n.startswith(self.prefix + "-")]

    def remove(self):
        for pod in self.names("pod"):
            podman("pod", "rm", "--force", "--time", "0", pod, check_status=False)
        for volume in self.volumes():
            podman("volume", "rm", "--force", volume, check_status=False)


def logs(container):
    result = podman("logs", container)
    return result.stdout + result.stderr


def producer_runs(container):
    """The producer's log split into its runs; a first run that met an emptied ConfigMap
    file (see above) is dropped and counted."""
    runs, dropped = [], 0
    for line in logs(container).splitlines():
        if STARTED_LINE.match(line) or not runs:
            runs.append([])
        runs[-1].append(line)
    while len(runs) > 1 and len(runs[0]) == 2 and NO_CATEGORY_LINE.match(runs[0][1]):
        runs.pop(0)
        dropped += 1
    return ("\n".join(runs[-1]) + "\n" if runs else ""), dropped, len(runs)


def test_replicas(play, broker, topic, grace):
    started = time.monotonic()
    result = play.play()
    check(result.returncode == 0, f"podman kube play: status {result.returncode}"
          + (f" {result.stderr}" if result.returncode else ""))
    pods = play.names("pod")
    check(len(pods) == 3, f"3 pods: {pods}")
    producers = [f"{pod}-order-producer" for pod in pods]

    deadline, texts = time.monotonic() + 30, {}
    for name in producers:
        while True:
            text, dropped, runs = producer_runs(name)
            if len(SUCCESS.findall(text)) >= REPLICA_LINES or time.monotonic() > deadline:
                break
            time.sleep(0.2)
        check(runs == 1,
              f"{name}: one run ({dropped} started again after podman emptied its ConfigMap file)")
    print(f"3 replicas sending {time.monotonic() - started:.1f} s after the play", flush=True)
    states = sorted(line for line in
                    podman("pod", "ps", "--format", "{{.Name}} {{.Status}}").stdout.splitlines()
                    if line.startswith(play.prefix + "-"))
    check(states == [f"{pod} Running" for pod in pods], f"3 pods running: {states}")

    for name in producers:
        rows = [line.split() for line in
                podman("top", name, "user", "capeff", "seccomp", "args").stdout.splitlines()[1:]]
        check(any(r[3] == "order-producer" for r in rows)
              and all(r[:3] == ["order-producer", "none", "filter"] for r in rows),
              f"{name}: as order-producer, no capability, under seccomp: {rows}")

    for pod, name in zip(pods, producers):
        begun = time.monotonic()
        stop = podman("pod", "stop", "--time", str(grace), pod, check_status=False)
        elapsed = time.monotonic() - begun
        status = podman("inspect", "--format", "{{.State.ExitCode}}", name).stdout.strip()
        check(stop.returncode == 0 and status == "0",
              f"{name}: exit status {status} {elapsed:.1f} s after podman pod stop")
        text, _, _ = producer_runs(name)
        texts[name] = text
        lines = text.rstrip("\n").split("\n")
        check(TERMINATING.match(lines[-1]) is not None,
              f"{name}: the termination line last: {lines[-1]!r}")
        others = [line for line in lines[1:-1] if not SUCCESS.match(line)]
        check(STARTED_LINE.match(lines[0]) is not None and others == [],
              f"{name}: the start-up line, then success lines alone: {others[:2]}")

    sent = [successes(text) for text in texts.values()]
    stored = {key: value.decode() for key, value in broker.records(topic).items()}
    union = {key: line for lines in sent for key, line in lines.items()}
    check(sum(map(len, sent)) == len(union),
          "no record is in the success lines of two replicas")
    check(union == stored, f"the success lines of the replicas ({len(union)}) are the broker's "
          f"{len(stored)} stored records")
    check(all(len(lines) >= REPLICA_LINES for lines in sent),
          f"3 producers sent them: {[len(lines) for lines in sent]} lines")


def test_down(play):
    result, force = play.down()
    check(result.returncode == 0, f"podman kube down: status {result.returncode}"
          + (f" {result.stderr}" if result.returncode else ""))
    check(play.names("pod") == [] and play.names("container") == [],
          f"no pod or container left: {play.names('pod')} {play.names('container')}")
    volumes = play.volumes()
    if force:
        check(volumes == [], f"no volume left: {volumes}")
    else:
        check(volumes == [play.prefix + "-config"],
              f"only the ConfigMap's volume is left, which this podman keeps: {volumes}")
        print("podman kube down here has no --force: the ConfigMap's volume is removed by hand")


def test_broken(play):
    started = time.monotonic()
    result = play.play()
    pod = f"{play.prefix}-pod-0"
    check(result.returncode != 0 and "init container" in result.stderr,
          f"podman kube play fails at the init container: {result.stderr.strip()!r}")
    lines = logs(f"{pod}-check").splitlines()
    state = podman("inspect", "--format", "{{.State.Status}} {{.State.StartedAt}}",
                   f"{pod}-order-producer", check_status=False).stdout.split()
    producer = logs(f"{pod}-order-producer") if state else ""
    play.remove()
    print(f"broken vocabulary refused in {time.monotonic() - started:.1f} s", flush=True)
    check(len(lines) == 1 and CHECK_LOAD_FAILED.match(lines[0]) is not None,
          f"the check ran once and wrote the load failure line alone: {lines[:3]}")
    check(state[:1] == ["created"] and producer == "",
          f"the producer never started: {state} {producer!r}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--broker", required=True)
    args = parser.parse_args()
    for tool in ("podman", "mmdebstrap"):
        if not shutil.which(tool):
            print(f"skipped: {tool} not found")
            return 77

    began = time.monotonic()
    prefix = f"op-kube-test-{os.getpid()}"
    reference = f"localhost/order-producer:kube-test-{os.getpid()}"
    work = tempfile.mkdtemp(prefix="order-producer-kube-")
    with open(os.path.join(work, "containers.conf"), "w") as f:
        f.write(CONTAINERS_CONF)
    broker, plays = None, []
    try:
        container_test.build_image(args.source, reference)
        config_map, deployment = load_manifests(args.source)
        test_manifests(args.source, reference, config_map, deployment)
        producer = deployment["spec"]["template"]["spec"]["containers"][0]
        topic = variable(producer, "KAFKA_TOPIC")
        broker = TestBroker(args.broker, ["--topic", f"{topic}:3"], keep_records=True)
        grace = deployment["spec"]["template"]["spec"]["terminationGracePeriodSeconds"]

        plays.append(Play(work, prefix, test_copy(config_map, deployment, prefix, reference,
                                                  broker.address)))
        test_replicas(plays[-1], broker, topic, grace)
        test_down(plays[-1])
        plays.append(Play(work, prefix + "-broken",
                          test_copy(config_map, deployment, prefix + "-broken", reference,
                                    broker.address, BROKEN_VOCABULARY, "Never")))
        test_broken(plays[-1])
    finally:
        for play in plays:
            play.remove()
        if broker:
            broker.stop()
        podman("rmi", reference, check_status=False)
        shutil.rmtree(work, ignore_errors=True)
    print(f"kube test took {time.monotonic() - began:.1f} s")
    return check.report()


if __name__ == "__main__":
    sys.exit(main())
