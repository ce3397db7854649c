"""What a node is: its id and its listeners, and the server.properties that says so.

A node's listeners are a list: today a PLAINTEXT listener for clients (and, in KRaft mode, a
CONTROLLER listener for the quorum). A listener of another security protocol is one more entry,
with the settings it needs in `properties` (keystores, SASL mechanisms), and clients reach it
through `client_options`: the rest of the launcher reads listeners by name.
"""

import dataclasses
import json
import os

from . import releases

CLIENT = "PLAINTEXT"
CONTROLLER = "CONTROLLER"


@dataclasses.dataclass
class Listener:
    """One listener of a node on 127.0.0.1. `protocol` is its security protocol (the name when
    left out); `properties` are server.properties lines that it adds; `client_options` are kcat
    -X options a client needs to connect to it."""

    name: str
    port: int
    protocol: str = ""
    properties: dict = dataclasses.field(default_factory=dict)
    client_options: dict = dataclasses.field(default_factory=dict)

    def __post_init__(self):
        self.protocol = self.protocol or self.name

    @property
    def address(self):
        return f"127.0.0.1:{self.port}"


@dataclasses.dataclass
class Node:
    """Node `id` of a run: its listeners, the controller listener last (KRaft mode only)."""

    id: int
    listeners: list

    def listener(self, name=CLIENT):
        for listener in self.listeners:
            if listener.name == name:
                return listener
        raise KeyError(f"node {self.id} has no listener {name}")

    @property
    def advertised(self):
        return [ln for ln in self.listeners if ln.name != CONTROLLER]

    def save(self, path):
        with open(path, "w") as f:
            json.dump(dataclasses.asdict(self), f, indent=1)

    @classmethod
    def load(cls, path):
        with open(path) as f:
            raw = json.load(f)
        return cls(raw["id"], [Listener(**ln) for ln in raw["listeners"]])


def server_properties(release, node, folder, replication, voters="", zookeeper_port=None):
    """server.properties of `node` (whose files live in `folder`): a combined broker and
    controller in KRaft mode, voting with `voters`; a broker on the ZooKeeper at
    `zookeeper_port` in ZooKeeper mode. `replication` is the run's node count, the replication
    factor of the internal topics."""
    isr = 2 if replication > 1 else 1
    urls = lambda listeners: ",".join(f"{ln.name}://{ln.address}" for ln in listeners)
    protocol_map = ",".join(f"{ln.name}:{ln.protocol}" for ln in node.listeners)
    lines = []
    if releases.zookeeper_mode(release):
        lines += [f"broker.id={node.id}", f"zookeeper.connect=127.0.0.1:{zookeeper_port}"]
        if releases.at_least(release, "0.9"):
            lines += [f"listeners={urls(node.listeners)}",
                      f"advertised.listeners={urls(node.advertised)}"]
            if any(ln.name != ln.protocol for ln in node.listeners):
                lines.append(f"listener.security.protocol.map={protocol_map}")
        else:
            # 0.8.2 has no listeners yet: one plain port
            if len(node.listeners) != 1 or node.listeners[0].protocol != CLIENT:
                raise ValueError("a 0.8.2 broker has one PLAINTEXT port only")
            lines += [f"port={node.listeners[0].port}", "host.name=127.0.0.1",
                      "advertised.host.name=127.0.0.1"]
    else:
        lines += ["process.roles=broker,controller", f"node.id={node.id}",
                  f"controller.quorum.voters={voters}", f"listeners={urls(node.listeners)}",
                  f"advertised.listeners={urls(node.advertised)}",
                  f"controller.listener.names={CONTROLLER}",
                  f"listener.security.protocol.map={protocol_map}",
                  f"inter.broker.listener.name={CLIENT}"]
    # Keys that a line does not know are logged and ignored.
    lines += [f"log.dirs={os.path.join(folder, 'data')}", "num.partitions=3",
              f"default.replication.factor={replication}", "auto.create.topics.enable=true",
              f"offsets.topic.replication.factor={replication}", "offsets.topic.num.partitions=1",
              f"transaction.state.log.replication.factor={replication}",
              f"transaction.state.log.min.isr={isr}", "group.initial.rebalance.delay.ms=0"]
    if releases.log4j2(release):
        lines += [f"share.coordinator.state.topic.replication.factor={replication}",
                  f"share.coordinator.state.topic.min.isr={isr}"]
    for listener in node.listeners:
        lines += [f"{k}={v}" for k, v in listener.properties.items()]
    return "\n".join(lines) + "\n"


def zookeeper_config(folder, port):
    """A standalone ZooKeeper for a ZooKeeper line, on 127.0.0.1 only."""
    return (f"dataDir={os.path.join(folder, 'data')}\nclientPort={port}\n"
            "clientPortAddress=127.0.0.1\ntickTime=2000\nmaxClientCnxns=0\n")
