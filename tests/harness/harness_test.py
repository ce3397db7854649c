#!/usr/bin/python3
"""The Python harness of the suites (tools/harness): the Kafka launcher's release table, node
configuration (secured listeners too) and process bookkeeping, the tally, and the test broker
wrapper.

Usage: harness_test.py [--real-kafka] [TEST_BROKER]
  TEST_BROKER   the test broker program (the wrapper's tests are skipped without it)
  --real-kafka  also start a real Kafka 3.9 node with a further listener (jars through Maven)
"""

import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from harness import kafka, test_broker  # noqa: E402
from harness.kafka import node, processes, releases, secured  # noqa: E402
from harness.tally import Tally  # noqa: E402

REAL_KAFKA = "--real-kafka" in sys.argv
if REAL_KAFKA:
    sys.argv.remove("--real-kafka")
TEST_BROKER = sys.argv.pop(1) if len(sys.argv) > 1 and os.path.isfile(sys.argv[1]) else None


class ReleaseTable(unittest.TestCase):
    def test_a_line_is_named_by_name_release_prefix_or_alias(self):
        for name, release in [("0.8.2", "0.8.2.2"), ("0.8", "0.8.2.2"), ("0.9", "0.9.0.1"),
                              ("0.9.0", "0.9.0.1"),
                              ("0.10", "0.10.2.2"), ("3.9.2", "3.9.2"), ("3", "3.9.2"),
                              ("4", "4.3.1"), ("4.x", "4.3.1"), ("4.0", "4.0.1")]:
            self.assertEqual(kafka.resolve(name).release, release, name)
        for bad in ("0.7", "5", "3.9.1", "", "all"):
            with self.assertRaises(kafka.LauncherError, msg=bad):
                kafka.resolve(bad)

    def test_versions_compare_as_numbers(self):
        self.assertTrue(releases.at_least("0.10.2.2", "0.9"))
        self.assertFalse(releases.at_least("0.9.0.1", "0.10"))
        self.assertEqual([kafka.mode(r) for r in ("3.0.2", "3.3.2")], ["zookeeper", "kraft"])

    def test_tool_classes_follow_their_ranges(self):
        # (release, role, class or None where the release has no such tool)
        for release, role, cls in [
                ("3.6.2", "topics", "kafka.admin.TopicCommand"),
                ("3.9.2", "topics", "org.apache.kafka.tools.TopicCommand"),
                ("3.9.2", "console-producer", "kafka.tools.ConsoleProducer"),
                ("4.0.1", "console-producer", "org.apache.kafka.tools.ConsoleProducer"),
                ("4.2.2", "dump-log", "kafka.tools.DumpLogSegments"),
                ("4.3.1", "dump-log", "org.apache.kafka.tools.DumpLogSegments"),
                ("3.3.2", "metadata-quorum", "kafka.admin.MetadataQuorumCommand"),
                ("3.6.2", "metadata-quorum", None),
                ("0.8.2.2", "consumer-groups", None),
                ("3.0.2", "zookeeper-shell", "org.apache.zookeeper.ZooKeeperMain"),
                ("3.3.2", "zookeeper-shell", None)]:
            got = dict(releases.tools_of(release)).get(role)
            self.assertEqual(got, cls, f"{release} {role}")

    def test_kcat_talks_to_brokers_before_0_10_without_api_versions(self):
        self.assertEqual(releases.kcat_options("0.9.0.1"),
                         ["-X", "api.version.request=false", "-X",
                          "broker.version.fallback=0.9.0.1"])
        self.assertEqual(releases.kcat_options("0.10.2.2"), [])


def properties(text):
    return dict(line.split("=", 1) for line in text.splitlines())


class NodeConfiguration(unittest.TestCase):
    def kraft_node(self, *more):
        return node.Node(2, [node.Listener("PLAINTEXT", 9001), *more,
                             node.Listener("CONTROLLER", 9002, "PLAINTEXT")])

    def test_kraft_node_lists_its_listeners_and_advertises_all_but_the_controller(self):
        p = properties(node.server_properties("3.9.2", self.kraft_node(), "/r/n2", 3,
                                              "1@127.0.0.1:1,2@127.0.0.1:9002"))
        self.assertEqual(p["listeners"], "PLAINTEXT://127.0.0.1:9001,CONTROLLER://127.0.0.1:9002")
        self.assertEqual(p["advertised.listeners"], "PLAINTEXT://127.0.0.1:9001")
        self.assertEqual(p["listener.security.protocol.map"],
                         "PLAINTEXT:PLAINTEXT,CONTROLLER:PLAINTEXT")
        self.assertEqual((p["node.id"], p["log.dirs"]), ("2", "/r/n2/data"))
        self.assertEqual(p["transaction.state.log.min.isr"], "2")
        self.assertNotIn("share.coordinator.state.topic.min.isr", p)  # a 4.x key

    def test_a_listener_of_another_protocol_joins_the_lists_with_its_settings(self):
        extra = node.Listener("SECURED", 9003, "SASL_PLAINTEXT",
                              properties={"sasl.enabled.mechanisms": "PLAIN"})
        p = properties(node.server_properties("4.3.1", self.kraft_node(extra), "/r/n2", 1, ""))
        self.assertEqual(p["advertised.listeners"],
                         "PLAINTEXT://127.0.0.1:9001,SECURED://127.0.0.1:9003")
        self.assertIn("SECURED:SASL_PLAINTEXT", p["listener.security.protocol.map"].split(","))
        self.assertEqual(p["sasl.enabled.mechanisms"], "PLAIN")
        self.assertEqual(p["share.coordinator.state.topic.min.isr"], "1")

    def test_zookeeper_brokers_name_their_zookeeper_and_0_8_2_its_port(self):
        plain = node.Node(1, [node.Listener("PLAINTEXT", 9001)])
        p = properties(node.server_properties("2.4.1", plain, "/r/n1", 1, zookeeper_port=7000))
        self.assertEqual((p["broker.id"], p["zookeeper.connect"]), ("1", "127.0.0.1:7000"))
        self.assertEqual(p["listeners"], "PLAINTEXT://127.0.0.1:9001")
        self.assertNotIn("listener.security.protocol.map", p)
        old = properties(node.server_properties("0.8.2.2", plain, "/r/n1", 1, zookeeper_port=7000))
        self.assertEqual((old["port"], old["host.name"]), ("9001", "127.0.0.1"))
        self.assertNotIn("listeners", old)
        with self.assertRaises(ValueError):
            node.server_properties("0.8.2.2", self.kraft_node(), "/r/n1", 1, zookeeper_port=7000)

    def test_a_node_description_survives_its_file(self):
        with tempfile.TemporaryDirectory() as d:
            n = self.kraft_node(node.Listener("S", 9005, "SSL", client_options={"a": "b"}))
            n.save(os.path.join(d, "node.json"))
            self.assertEqual(node.Node.load(os.path.join(d, "node.json")), n)


class SecuredListeners(unittest.TestCase):
    """What a secured node of each line is configured with (secured.py)."""

    def node_properties(self, release):
        listeners = secured.listeners_of(release, "/r", "pw-client", "pw-store")
        n = node.Node(1, [node.Listener("PLAINTEXT", 9001), *listeners])
        zookeeper = releases.zookeeper_mode(release)
        return listeners, properties(node.server_properties(
            release, n, "/r/n1", 1, "1@127.0.0.1:9009", 7000 if zookeeper else None))

    def test_each_line_gets_the_listeners_key_store_and_mechanisms_it_reads(self):
        # release, listeners, key store file, mechanisms
        for release, names, store, mechanisms in (
                ("0.9.0.1", "SSL", "server.jks", None),
                ("0.10.2.2", "SSL SASL_PLAINTEXT SASL_SSL", "server.jks",
                 "PLAIN,SCRAM-SHA-256,SCRAM-SHA-512"),
                ("1.1.1", "SSL SASL_PLAINTEXT SASL_SSL MTLS", "server.jks",
                 "PLAIN,SCRAM-SHA-256,SCRAM-SHA-512"),
                ("2.4.1", "SSL SASL_PLAINTEXT SASL_SSL MTLS REAUTH", "server.p12",
                 "PLAIN,SCRAM-SHA-256,SCRAM-SHA-512"),
                ("3.0.2", "SSL SASL_PLAINTEXT SASL_SSL MTLS REAUTH", "server-keystore-enc.pem",
                 "PLAIN,SCRAM-SHA-256,SCRAM-SHA-512"),
                ("3.3.2", "SSL SASL_PLAINTEXT SASL_SSL MTLS REAUTH", "server-keystore-enc.pem",
                 "PLAIN"),  # KRaft before 3.5 holds no SCRAM credentials
                ("4.3.1", "SSL SASL_PLAINTEXT SASL_SSL MTLS REAUTH", "server-keystore.pem",
                 "PLAIN,SCRAM-SHA-256,SCRAM-SHA-512")):
            with self.subTest(release):
                listeners, p = self.node_properties(release)
                self.assertEqual(" ".join(ln.name for ln in listeners), names)
                self.assertEqual(os.path.basename(p["ssl.keystore.location"]), store)
                self.assertEqual(p.get("sasl.enabled.mechanisms"), mechanisms)
                # An encrypted key or a key store needs its password; an unencrypted PEM none.
                self.assertEqual("ssl.key.password" in p, store != "server-keystore.pem")
                advertised = p["advertised.listeners"].split(",")
                self.assertEqual(len(advertised), len(listeners) + 1)
                if "MTLS" in names:
                    self.assertEqual(p["listener.name.mtls.ssl.client.auth"], "required")
                    self.assertNotIn("ssl.client.auth", p)  # the other TLS listeners ask none
                if "REAUTH" in names:
                    self.assertEqual(p["listener.name.reauth.connections.max.reauth.ms"],
                                     "10000")

    def test_sasl_users_reach_each_line_its_own_way(self):
        # From 1.0 the JAAS text is a key of each SASL listener; before, it is a file (below).
        _, p = self.node_properties("3.9.2")
        for listener in ("sasl_plaintext", "sasl_ssl", "reauth"):
            self.assertIn('user_producer="pw-client";',
                          p[f"listener.name.{listener}.plain.sasl.jaas.config"])
            self.assertIn("ScramLoginModule required",
                          p[f"listener.name.{listener}.scram-sha-512.sasl.jaas.config"])
        _, old = self.node_properties("0.10.2.2")
        self.assertFalse([k for k in old if "jaas" in k])
        with tempfile.TemporaryDirectory() as d:
            for n in (1, 2):
                os.makedirs(os.path.join(d, f"n{n}"))
            run = kafka.open_run(d)
            run.node_ids = lambda: [1, 2]
            run.node = lambda i: node.Node(i, [node.Listener("PLAINTEXT", 9001)])
            secured._Setup("0.10.2.2", "pw-client", "pw-store").prepare(run)
            for n in (1, 2):
                with open(os.path.join(d, f"n{n}", "jaas.conf")) as f:
                    self.assertIn('PlainLoginModule required user_producer="pw-client";',
                                  f.read())
                with open(os.path.join(d, f"n{n}", "jvm-options")) as f:
                    self.assertEqual(f.read().strip(), "-Djava.security.auth.login.config="
                                     + os.path.join(d, f"n{n}", "jaas.conf"))
            self.assertEqual(os.stat(os.path.join(d, "secrets", "password")).st_mode & 0o077, 0)
        # SCRAM credentials: at format time on KRaft from 3.5, never on 3.3, through ZooKeeper
        # on the ZooKeeper lines.
        self.assertEqual(secured._Setup("3.9.2", "pw", "s").format_options()[::2],
                         ["--add-scram", "--add-scram"])
        self.assertEqual(secured._Setup("3.3.2", "pw", "s").format_options(), [])
        self.assertEqual([secured.scram_store(r) for r in ("0.10.2.2", "3.0.2", "3.3.2", "3.6.2")],
                         ["zookeeper", "zookeeper", None, "format"])

    def test_the_client_side_names_files_and_never_the_password(self):
        with tempfile.TemporaryDirectory() as d:
            password_file = os.path.join(d, "password")
            with open(password_file, "w") as f:
                f.write("pw-client\n")
            security = secured.Security(
                ca="/p/ca.pem", client_cert="/p/client.pem", client_key="/p/client.key",
                user="producer", password_file=password_file, key_store="PEM", listeners={
                    "SASL_SSL": {"protocol": "SASL_SSL", "mechanisms": ["PLAIN"],
                                 "client_certificate": False, "reauth_ms": 0},
                    "MTLS": {"protocol": "SSL", "mechanisms": [], "client_certificate": True,
                             "reauth_ms": 0}})
            self.assertEqual(security.password(), "pw-client")
            argv = security.kcat_options("SASL_SSL", "PLAIN")
            self.assertNotIn("pw-client", " ".join(argv))
            self.assertIn("ssl.ca.location=/p/ca.pem", argv)
            kcat_file = argv[argv.index("-F") + 1]
            with open(kcat_file) as f:
                self.assertIn("sasl.password=pw-client", f.read().splitlines())
            self.assertEqual(os.stat(kcat_file).st_mode & 0o077, 0)
            self.assertIn("ssl.key.location=/p/client.key", security.kcat_options("MTLS"))
            self.assertNotIn("-F", security.kcat_options("MTLS"))


def sleeper(marker, ignore_term=False):
    """A process whose command line names `marker`, in a session of its own. With
    `ignore_term`, it passes SIGTERM over and then creates `marker`.ready."""
    code = ("import signal, sys, time\n" +
            ("signal.signal(signal.SIGTERM, signal.SIG_IGN)\n"
             "open(sys.argv[1] + '.ready', 'w').close()\n" if ignore_term else "") +
            "time.sleep(60)\n")
    return [sys.executable, "-c", code, marker]


class ProcessBookkeeping(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="harness-test-")
        self.marker = os.path.join(self.dir, "server.properties")
        self.pid_file = os.path.join(self.dir, "pid")
        self.log = os.path.join(self.dir, "out.txt")

    def tearDown(self):
        pid = processes.ours(self.pid_file, self.marker)
        if pid is not None:
            processes.signal_and_wait(signal.SIGKILL, 5, [pid])
        subprocess.run(["rm", "-rf", self.dir])

    def test_a_pid_is_ours_only_while_its_command_line_names_the_marker(self):
        pid = processes.spawn(sleeper(self.marker), self.pid_file, self.marker, self.log)
        self.assertEqual(processes.ours(self.pid_file, self.marker), pid)
        self.assertIsNone(processes.ours(self.pid_file, self.marker + ".other"))
        # A PID that another program now holds (this test's own) is not ours.
        with open(self.pid_file, "w") as f:
            f.write(f"{os.getpid()}\n")
        self.assertIsNone(processes.ours(self.pid_file, self.marker))
        with open(self.pid_file, "w") as f:
            f.write(f"{pid}\n")
        processes.signal_and_wait(signal.SIGTERM, 5, [pid])
        self.assertIsNone(processes.ours(self.pid_file, self.marker), "a reaped child is gone")

    def test_a_process_that_ignores_sigterm_gets_sigkill_after_the_timeout(self):
        pid = processes.spawn(sleeper(self.marker, ignore_term=True), self.pid_file, self.marker,
                              self.log)
        deadline = time.monotonic() + 30  # until the child has set its handler
        while not os.path.exists(self.marker + ".ready") and time.monotonic() < deadline:
            time.sleep(0.05)
        t0 = time.monotonic()
        processes.signal_and_wait(signal.SIGTERM, 1, [pid])
        self.assertFalse(processes.running(pid))
        self.assertGreaterEqual(time.monotonic() - t0, 1)

    def test_the_process_stops_by_itself_once_its_owner_has_gone(self):
        owner = subprocess.Popen([sys.executable, "-c", "import time; time.sleep(60)"])
        pid = processes.spawn(sleeper(self.marker), self.pid_file, self.marker, self.log,
                              owner_pid=owner.pid)
        time.sleep(1.5)
        self.assertEqual(processes.ours(self.pid_file, self.marker), pid, "stopped too early")
        owner.kill()
        owner.wait()
        deadline = time.monotonic() + 10
        while processes.running(pid) and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertFalse(processes.running(pid), "still running 10 s after its owner died")


class FreePorts(unittest.TestCase):
    def test_ports_are_distinct_and_below_the_ephemeral_range(self):
        got = kafka.free_ports(20)
        self.assertEqual(len(set(got)), 20)
        self.assertTrue(all(20000 <= p < 65536 for p in got))


class TallyCounts(unittest.TestCase):
    def test_checks_and_cases_count_alike_and_a_failure_fails_the_report(self):
        t = Tally(failures=ValueError)
        t(True, "first")
        t.case("fine", lambda: None)
        self.assertEqual(t.report(), 0)
        self.assertFalse(t(False, "second"))
        t.case("broken", self.raise_value_error)
        self.assertEqual(t.failed, ["second", "broken"])
        self.assertEqual(t.report(), 1)

    def test_an_unexpected_exception_is_not_taken_for_a_failed_check(self):
        t = Tally(failures=ValueError)
        with self.assertRaises(KeyError):
            t.case("crash", lambda: {}["x"])

    @staticmethod
    def raise_value_error():
        raise ValueError("broken: the value was wrong")


@unittest.skipUnless(TEST_BROKER, "no test broker program given")
class TestBrokerWrapper(unittest.TestCase):
    def test_each_broker_listens_on_a_port_of_its_own(self):
        b = test_broker.TestBroker(TEST_BROKER, ["--topic", "t:2"], brokers=2)
        try:
            self.assertEqual(len(b.addresses), 2)
            self.assertEqual(len(set(b.addresses)), 2)
            self.assertEqual(b.bootstrap, ",".join(b.addresses))
            import socket
            for address in b.addresses:
                host, port = address.rsplit(":", 1)
                socket.create_connection((host, int(port)), timeout=5).close()
        finally:
            self.assertEqual(b.stop(), 0)

    def test_a_broker_that_does_not_start_says_why(self):
        with self.assertRaises(test_broker.BrokerFailed) as caught:
            test_broker.TestBroker(TEST_BROKER, ["--topic", "bad name:x"])
        self.assertIn("--topic", str(caught.exception))


@unittest.skipUnless(REAL_KAFKA, "no --real-kafka")
class RealKafkaNode(unittest.TestCase):
    def test_a_further_listener_serves_beside_plaintext_and_the_run_stops_whole(self):
        with tempfile.TemporaryDirectory(prefix="harness-kafka-") as d:
            extra = node.Listener("EXTRA", 0, "PLAINTEXT")
            run = kafka.start("3.9", os.path.join(d, "run"), owner_pid=os.getpid(),
                              listeners=[extra])
            try:
                n = run.node(1)
                self.assertEqual([ln.name for ln in n.listeners], ["PLAINTEXT", "EXTRA",
                                                                   "CONTROLLER"])
                self.assertEqual(len({ln.port for ln in n.listeners}), 3)
                for name in ("PLAINTEXT", "EXTRA"):
                    listing = subprocess.run(run.kcat_command(["-L", "-m", "5"], listener=name),
                                             capture_output=True, text=True, timeout=60)
                    # A broker advertises the listener that the client reached it on.
                    self.assertIn(f"broker 1 at {n.listener(name).address}", listing.stdout, name)
                pid = run.pid(1)
                self.assertEqual(run.pids(), [(1, pid)])
            finally:
                run.stop()
            self.assertTrue(processes.gone(pid))
            self.assertEqual(run.pids(), [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
