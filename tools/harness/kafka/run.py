"""A run folder: the nodes of one Kafka release on 127.0.0.1 (and their ZooKeeper in ZooKeeper
mode), started, stopped and asked about through the files they keep there:

  DIR/version, DIR/libs          the release and the folder of its jars
  DIR/nN/node.json               node N: its id and listeners
  DIR/nN/port                    node N's client (PLAINTEXT) port
  DIR/nN/server.properties       its configuration, named on its command line
  DIR/nN/pid                     its PID while it runs
  DIR/nN/data, DIR/nN/logs       its log segments; server.log, stdout.txt
  DIR/zk/...                     the ZooKeeper's, in ZooKeeper mode (zk.cfg, port, pid)

Only processes started here are signalled (see processes.py).
"""

import dataclasses
import glob
import os
import re
import signal
import socket
import subprocess
import sys
import time

from . import jars
from . import logging_config, node as nodes, ports, processes, releases, settings
from .errors import LauncherError
from .processes import say

STARTED = re.compile(r"started \(kafka\.server\.Kafka(Raft)?Server\)")


def start(line, folder, broker_ports=(0,), owner_pid=None, listeners=(), setup=None):
    """Configures and starts one node per entry of `broker_ports` (0 picks a free port) in
    `folder`, which must be new or empty, and waits until every node serves. Returns the Run.
    `owner_pid` (default: OWNER_PID): the nodes stop by themselves once that process has gone.
    `listeners`: more listeners for every node besides PLAINTEXT, as nodes.Listener entries
    whose port each node draws afresh. `setup` (secured.py's): prepare(run) once the nodes are
    configured, format_options() for the KRaft storage format, zookeeper_started(run) before the
    brokers of a ZooKeeper line start."""
    release = releases.resolve(line).release
    libs = jars.fetch([line])[0]
    os.makedirs(folder, exist_ok=True)
    folder = os.path.abspath(folder)
    if os.listdir(folder):
        raise LauncherError(f"{folder} is not empty: a run needs a fresh folder")
    run = Run(folder, owner_pid)
    run._configure(release, libs, list(broker_ports), list(listeners))
    try:
        if setup is not None:
            setup.prepare(run)
    except BaseException:
        run.stop()
        raise
    run._start_all(setup)
    return run


def open_run(folder, owner_pid=None):
    """The run that `start` made in `folder` (running or not)."""
    return Run(os.path.abspath(folder), owner_pid, named=folder)


class Run:
    """`dir` is the run's absolute folder; `named` the folder as the caller wrote it, for
    messages."""

    def __init__(self, folder, owner_pid=None, named=None):
        self.dir = folder
        self.named = named or folder
        self.owner_pid = settings.owner_pid() if owner_pid is None else owner_pid

    # ---- what the folder holds

    def _read(self, *parts):
        with open(os.path.join(self.dir, *parts)) as f:
            return f.read().strip()

    def exists(self):
        return os.path.isfile(os.path.join(self.dir, "version"))

    def _require(self):
        if not self.exists():
            raise LauncherError(f"{self.named} holds no Kafka run")

    @property
    def release(self):
        try:
            return self._read("version")
        except OSError:
            raise LauncherError(f"{self.named} holds no Kafka run (no {self.named}/version)")

    @property
    def libs(self):
        return self._read("libs")

    def node_ids(self):
        found = glob.glob(os.path.join(glob.escape(self.dir), "n*", "port"))
        ids = [os.path.basename(os.path.dirname(p))[1:] for p in found]
        return sorted(int(i) for i in ids if i.isdigit())

    def node(self, node_id):
        """Node `node_id`'s description (a folder from before descriptions were kept has its
        client port alone)."""
        description = self._node_file(node_id, "node.json")
        if not os.path.isfile(description):
            port = int(self._read(f"n{node_id}", "port"))
            return nodes.Node(int(node_id), [nodes.Listener(nodes.CLIENT, port)])
        return nodes.Node.load(description)

    def _node_file(self, node_id, name=""):
        return os.path.join(self.dir, f"n{node_id}", name)

    def port(self, node_id=1, listener=nodes.CLIENT):
        return self.node(node_id).listener(listener).port

    def bootstrap(self, listener=nodes.CLIENT):
        """The addresses of every node's listener, comma-separated."""
        self._require()
        return ",".join(self.node(i).listener(listener).address for i in self.node_ids())

    def pid(self, node_id):
        """Node `node_id`'s PID if it runs, else None."""
        return processes.ours(self._node_file(node_id, "pid"),
                              self._node_file(node_id, "server.properties"))

    def zookeeper_pid(self):
        z = os.path.join(self.dir, "zk")
        return processes.ours(os.path.join(z, "pid"), os.path.join(z, "zk.cfg"))

    def pids(self):
        """[(node id or "zookeeper", pid)] of every process of the run that runs."""
        self._require()
        out = [(i, pid) for i in self.node_ids() if (pid := self.pid(i)) is not None]
        zk = self.zookeeper_pid()
        return out + ([("zookeeper", zk)] if zk is not None else [])

    def describe(self, node_id):
        """The line that tells where node `node_id` serves."""
        return (f"kafka {self.release} node {node_id}: 127.0.0.1:{self.port(node_id)} "
                f"pid {self._read(f'n{node_id}', 'pid')}")

    # ---- commands on the nodes

    def kcat_command(self, args, listener=nodes.CLIENT, bootstrap=None):
        """kcat on the run's brokers (or `bootstrap`) with `args` and the options the line (and
        the listener) needs."""
        options = releases.kcat_options(self.release)
        ids = self.node_ids()
        if ids:
            for key, value in self.node(ids[0]).listener(listener).client_options.items():
                options += ["-X", f"{key}={value}"]
        return ["kcat", "-b", bootstrap or self.bootstrap(listener), *args, *options]

    def tool_command(self, cls, args):
        """A Kafka command-line class of the run's line, logging WARN and above to stderr."""
        return [settings.java(), *settings.TOOL_JVM_OPTIONS,
                logging_config.option(self.release, os.path.join(self.dir, "tools-")),
                "-cp", os.path.join(self.libs, "*"), cls, *args]

    def _metadata(self, bootstrap, topic=None, wait=2):
        """kcat's metadata listing, or "" when it fails."""
        args = ["-L", "-m", str(wait)] + (["-t", topic] if topic else [])
        try:
            out = subprocess.run(self.kcat_command(args, bootstrap=bootstrap),
                                 stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                 timeout=wait + 30)
        except FileNotFoundError:
            raise LauncherError("kcat is missing (scripts/setup installs it)")
        except subprocess.TimeoutExpired:
            return ""
        return out.stdout if out.returncode == 0 else ""

    def leader(self, topic, partition):
        """The node id that leads the partition, -1 if none."""
        m = re.search(rf"^    partition {partition}, leader (-?\d+),",
                      self._metadata(self.bootstrap(), topic, 5), re.M)
        return int(m[1]) if m else -1

    def create_topic(self, topic, partitions, replication=1):
        """Creates the topic with the line's own topic tool and waits until every partition has
        a leader that takes writes."""
        release = self.release
        if releases.at_least(release, "2.8"):
            reach = ["--bootstrap-server", self.bootstrap()]
        else:
            # Up to 2.4 the topic tool reaches the cluster through ZooKeeper.
            reach = ["--zookeeper", "127.0.0.1:" + self._read("zk", "port")]
        status = subprocess.call(self.tool_command(releases.tool_class(release, "topics"), [
            *reach, "--create", "--topic", topic, "--partitions", str(partitions),
            "--replication-factor", str(replication)]), stdout=subprocess.DEVNULL,
            stdin=subprocess.DEVNULL)
        if status != 0:
            raise LauncherError(f"the topic tool could not create {topic}", status, shown=True)
        self._topic_ready(topic, int(partitions))

    def stop(self):
        """Stops every node (SIGTERM, SIGKILL after STOP_TIMEOUT s), then the ZooKeeper: a
        broker without it would wait for it in its controlled shutdown."""
        self._require()
        pids = [pid for i in self.node_ids() if (pid := self.pid(i)) is not None]
        if pids:
            processes.signal_and_wait(signal.SIGTERM, settings.stop_timeout(), pids)
        for i in self.node_ids():
            _remove(self._node_file(i, "pid"))
        zk = self.zookeeper_pid()
        if zk is not None:
            processes.signal_and_wait(signal.SIGTERM, settings.stop_timeout(), [zk])
        _remove(os.path.join(self.dir, "zk", "pid"))

    def stop_node(self, node_id, kill=False):
        """Stops node `node_id`: SIGTERM and wait (SIGKILL after STOP_TIMEOUT s), or SIGKILL."""
        pid = self.pid(node_id)
        if pid is None:
            raise LauncherError(f"node {node_id} of {self.named} is not running")
        if kill:
            processes.signal_and_wait(signal.SIGKILL, 10, [pid])
        else:
            processes.signal_and_wait(signal.SIGTERM, settings.stop_timeout(), [pid])
        _remove(self._node_file(node_id, "pid"))

    def start_node(self, node_id):
        """Starts node `node_id` again on its data and waits until it serves."""
        if not os.path.isfile(self._node_file(node_id, "server.properties")):
            raise LauncherError(f"{self.named} has no node {node_id}")
        self._launch(node_id)
        self._await(node_id)

    # ---- setting up and starting

    def _configure(self, release, libs, broker_ports, more_listeners):
        count = len(broker_ports)
        for name, text in (("version", release), ("libs", libs)):
            with open(os.path.join(self.dir, name), "w") as f:
                f.write(text + "\n")
        logging_config.write(self.dir, "tools-", logging_config.TOOLS_LOG4J,
                             logging_config.TOOLS_LOG4J2)
        zookeeper = releases.zookeeper_mode(release)
        # Free ports in one draw, so that no two of them coincide: the controller ports (KRaft)
        # or the ZooKeeper port, then the broker ports asked as 0, then those of the further
        # listeners.
        extra = 1 if zookeeper else count
        fresh = ports.free_ports(count + extra + count * len(more_listeners))
        controller_ports = fresh[:extra]
        broker_ports = [p or fresh[extra + i] for i, p in enumerate(broker_ports)]
        further = iter(fresh[extra + count:])
        if zookeeper:
            z = os.path.join(self.dir, "zk")
            os.makedirs(os.path.join(z, "data"))
            os.makedirs(os.path.join(z, "logs"))
            _write(os.path.join(z, "zk.cfg"), nodes.zookeeper_config(z, controller_ports[0]))
            _write(os.path.join(z, "port"), f"{controller_ports[0]}\n")
            log = os.path.join(z, "logs", "zookeeper.log")
            logging_config.write(z, "", logging_config.file_log4j(log),
                                 logging_config.file_log4j2(log))
        voters = "" if zookeeper else ",".join(
            f"{i + 1}@127.0.0.1:{p}" for i, p in enumerate(controller_ports))
        for i in range(count):
            listeners = [nodes.Listener(nodes.CLIENT, broker_ports[i])]
            listeners += [dataclasses.replace(ln, port=next(further)) for ln in more_listeners]
            if not zookeeper:
                listeners.append(nodes.Listener(nodes.CONTROLLER, controller_ports[i],
                                                nodes.CLIENT))
            self._configure_node(release, nodes.Node(i + 1, listeners), count, voters,
                                 None if not zookeeper else controller_ports[0])

    def _configure_node(self, release, node, replication, voters, zookeeper_port):
        n = self._node_file(node.id)
        os.makedirs(os.path.join(n, "data"))
        os.makedirs(os.path.join(n, "logs"))
        _write(os.path.join(n, "server.properties"),
               nodes.server_properties(release, node, n, replication, voters, zookeeper_port))
        _write(os.path.join(n, "port"), f"{node.listener().port}\n")
        node.save(os.path.join(n, "node.json"))
        log = os.path.join(n, "logs", "server.log")
        logging_config.write(n, "", logging_config.file_log4j(log), logging_config.file_log4j2(log))

    def _start_all(self, setup=None):
        ids = self.node_ids()
        try:
            if releases.zookeeper_mode(self.release):
                self._launch_zookeeper()
                if setup is not None:
                    setup.zookeeper_started(self)
            else:
                self._format_storage(ids, setup.format_options() if setup is not None else [])
            for i in ids:
                self._launch(i)
            for i in ids:
                try:
                    self._await(i)
                except LauncherError:
                    raise LauncherError(f"Kafka {self.release} did not start "
                                        f"(logs in {self._node_file(i, 'logs')})")
            self._await_brokers(len(ids))
        except BaseException:
            self.stop()
            raise

    def _format_storage(self, ids, options=()):
        storage = releases.tool_class(self.release, "storage")
        out = subprocess.run(self.tool_command(storage, ["random-uuid"]), capture_output=True,
                             text=True, stdin=subprocess.DEVNULL)
        if out.returncode != 0:
            raise LauncherError(f"no cluster id: {out.stderr.strip()}")
        cluster_id = out.stdout.strip()
        for i in ids:
            report = self._node_file(i, "logs/format.txt")
            with open(report, "wb") as f:
                status = subprocess.call(self.tool_command(storage, [
                    "format", "-t", cluster_id, "-c", self._node_file(i, "server.properties"),
                    *options]),
                    stdout=f, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
            if status != 0:
                with open(report, errors="replace") as f:
                    sys.stderr.write(f.read())
                raise LauncherError(f"formatting node {i} failed")

    def _launch(self, node_id):
        release = self.release
        n = self._node_file(node_id)
        if self.pid(node_id) is not None:
            raise LauncherError(f"node {node_id} of {self.named} is already running")
        log = os.path.join(n, "logs", "server.log")
        if os.path.isfile(log):
            os.rename(log, f"{log}.{time.time_ns()}")
        properties = os.path.join(n, "server.properties")
        # A node may name further JVM options in nN/jvm-options, one a line (a JAAS file).
        try:
            with open(os.path.join(n, "jvm-options")) as f:
                own = f.read().split("\n")
        except FileNotFoundError:
            own = []
        processes.spawn([settings.java(), *settings.heap(), *settings.BROKER_JVM_OPTIONS,
                         *filter(None, own),
                         f"-Dkafka.logs.dir={os.path.join(n, 'logs')}",
                         logging_config.option(release, n), "-cp",
                         os.path.join(self.libs, "*"), "kafka.Kafka", properties],
                        os.path.join(n, "pid"), properties, os.path.join(n, "logs", "stdout.txt"),
                        self.owner_pid)

    def _launch_zookeeper(self):
        """Starts the ZooKeeper and waits until it takes connections."""
        z = os.path.join(self.dir, "zk")
        port = int(self._read("zk", "port"))
        if self.zookeeper_pid() is not None:
            raise LauncherError(f"the ZooKeeper of {self.named} is already running")
        config = os.path.join(z, "zk.cfg")
        processes.spawn([settings.java(), *settings.ZOOKEEPER_HEAP,
                         "-Dzookeeper.admin.enableServer=false",
                         logging_config.option(self.release, z + "/"), "-cp",
                         os.path.join(self.libs, "*"),
                         "org.apache.zookeeper.server.ZooKeeperServerMain", config],
                        os.path.join(z, "pid"), config, os.path.join(z, "logs", "stdout.txt"),
                        self.owner_pid)
        end = time.monotonic() + settings.start_timeout()
        while not _connects(port):
            if self.zookeeper_pid() is None:
                _tail(os.path.join(z, "logs", "zookeeper.log"),
                      os.path.join(z, "logs", "stdout.txt"))
                raise LauncherError(f"ZooKeeper exited during start-up (logs in {z}/logs)")
            if time.monotonic() >= end:
                raise LauncherError(f"ZooKeeper does not take connections on 127.0.0.1:{port}")
            time.sleep(0.1)

    def _await(self, node_id):
        """Until node `node_id` logs that it has started, then until it answers a metadata
        request (brokers before 4.0 open their port a little before they serve)."""
        n = self._node_file(node_id)
        timeout = settings.start_timeout()
        end = time.monotonic() + timeout
        log = os.path.join(n, "logs", "server.log")
        while not _log_has(log, STARTED):
            if self.pid(node_id) is None:
                say(f"node {node_id} exited during start-up; last log lines:")
                _tail(log, os.path.join(n, "logs", "stdout.txt"))
                raise LauncherError(f"node {node_id} exited during start-up", shown=True)
            if time.monotonic() >= end:
                say(f"node {node_id} did not start within {settings.seconds_text(timeout)}s")
                raise LauncherError(f"node {node_id} did not start in time", shown=True)
            time.sleep(0.2)
        # A 0.8.2 broker lists no broker at all until the controller has sent it a topic's
        # metadata.
        if not releases.at_least(self.release, "0.9"):
            return
        address = self.node(node_id).listener().address
        while not re.search(rf"^  broker {node_id} at ", self._metadata(address), re.M):
            if time.monotonic() >= end:
                say(f"node {node_id} does not answer on {address}")
                raise LauncherError(f"node {node_id} does not answer on {address}", shown=True)
            time.sleep(0.2)

    def _await_brokers(self, count):
        """Until the metadata lists `count` brokers (not on 0.8.2, as in _await)."""
        end = time.monotonic() + settings.start_timeout()
        if not releases.at_least(self.release, "0.9"):
            return
        while len(re.findall(r"^  broker ", self._metadata(self.bootstrap()), re.M)) < count:
            if time.monotonic() >= end:
                say(f"fewer than {count} brokers registered")
                raise LauncherError(f"Kafka {self.release} cluster incomplete")
            time.sleep(0.2)

    def _topic_ready(self, topic, partitions):
        """Until every running node lists every partition with a leader and each leader has
        taken up its partition."""
        end = time.monotonic() + settings.start_timeout()
        for i in self.node_ids():
            if self.pid(i) is None:
                continue
            address = self.node(i).listener().address
            led = r"^    partition \d+, leader \d"
            while len(re.findall(led, self._metadata(address, topic, 5), re.M)) < partitions:
                if time.monotonic() >= end:
                    say(f"topic {topic} has no leader for every partition on node {i}")
                    raise LauncherError(f"topic {topic} is not ready", shown=True)
                time.sleep(0.2)
        # In ZooKeeper mode the controller tells a broker that it leads before it sends the
        # metadata that says so, one request after the other: a leader in the metadata is a
        # leader that takes writes. In KRaft mode the metadata names a leader as soon as the
        # controller has chosen it, but that broker takes writes only once it has set up its
        # replica, which under load can come a second later (it answers "not the leader" until
        # then): wait for its log to say so.
        if releases.zookeeper_mode(self.release):
            return
        for p in range(partitions):
            leader = self.leader(topic, p)
            taken = re.compile(re.escape(f"Leader {topic}-{p} with topic id"))
            while not _log_has(self._node_file(leader, "logs/server.log"), taken):
                if time.monotonic() >= end:
                    say(f"node {leader} does not lead {topic}-{p} yet")
                    raise LauncherError(f"topic {topic} is not ready", shown=True)
                time.sleep(0.1)


def _write(path, text):
    with open(path, "w") as f:
        f.write(text)


def _remove(path):
    try:
        os.remove(path)
    except FileNotFoundError:
        pass


def _log_has(path, pattern):
    try:
        with open(path, errors="replace") as f:
            return any(pattern.search(line) for line in f)
    except OSError:
        return False


def _connects(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=1).close()
        return True
    except OSError:
        return False


def _tail(*paths, count=20):
    """The last lines of each file that exists, under a header naming it, on stderr."""
    shown = [p for p in paths if os.path.isfile(p)]
    for k, path in enumerate(shown):
        with open(path, errors="replace") as f:
            lines = f.readlines()[-count:]
        if len(paths) > 1:
            sys.stderr.write(("\n" if k else "") + f"==> {path} <==\n")
        sys.stderr.write("".join(lines))
    sys.stderr.flush()
