#!/usr/bin/python3
"""Drives the standalone test broker with Debian's python3-kafka as an independent client:
its request classes build ApiVersions v0-v2, Metadata v0-v5 and Produce v0-v3 requests (with
records from its own builders), sent over loopback to `test-broker`; its response classes must
decode every answer to the cluster the broker was started with, with no bytes left over, and
the broker must print a "stored" line for every message it accepted. A record with a broken
CRC must get code 2 and nothing stored. Run with Debian's /usr/bin/python3.

Usage: python_peer_check.py <path of test-broker>
"""

import io
import os
import queue
import socket
import struct
import subprocess
import sys
import threading
import time

from kafka.protocol.admin import ApiVersionRequest, ApiVersionResponse
from kafka.protocol.api import RequestHeader
from kafka.protocol.metadata import MetadataRequest, MetadataResponse
from kafka.protocol.produce import ProduceRequest, ProduceResponse
from kafka.protocol.types import Int32
from kafka.record import MemoryRecordsBuilder

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from peer_checks import Checks  # noqa: E402

CLIENT_ID = "python-peer"
TIMESTAMP = 1798675200000
PARTITIONS = 3  # of "orders"; partition p is led by broker (p mod 2) + 1

check = Checks()


class Connection:
    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.correlation_id = 0

    def ask(self, request, response_class, label):
        """Sends `request`, decodes the answer with `response_class`; None when it fails."""
        self.correlation_id += 1
        header = RequestHeader(request, correlation_id=self.correlation_id, client_id=CLIENT_ID)
        payload = header.encode() + request.encode()
        self.sock.sendall(struct.pack(">i", len(payload)) + payload)
        (size,) = struct.unpack(">i", self.read(4))
        body = self.read(size)
        stream = io.BytesIO(body)
        check(Int32.decode(stream) == self.correlation_id, f"{label}: correlation id")
        try:
            response = response_class.decode(stream)
        except Exception as e:  # noqa: BLE001 - any decode failure is the finding
            check(False, f"{label}: python3-kafka cannot decode the answer: {e!r}")
            return None
        check(stream.tell() == len(body), f"{label}: {len(body) - stream.tell()} bytes left over")
        return response

    def read(self, n):
        data = b""
        while len(data) < n:
            piece = self.sock.recv(n - len(data))
            if not piece:
                raise ConnectionError("the test broker closed the connection")
            data += piece
        return data


def records(magic, value):
    builder = MemoryRecordsBuilder(magic, 0, 1 << 20)
    builder.append(TIMESTAMP, None, value)
    builder.close()
    return bytes(builder.buffer())


def check_api_versions(conn):
    for version in range(3):
        label = f"ApiVersions v{version}"
        answer = conn.ask(ApiVersionRequest[version](), ApiVersionResponse[version], label)
        if answer is None:
            continue
        check(answer.error_code == 0, f"{label}: error {answer.error_code}")
        check(sorted(answer.api_versions) == [(0, 0, 3), (3, 0, 5), (18, 0, 3)],
              f"{label}: ranges {answer.api_versions}")


def check_metadata(conn, ports):
    want_brokers = [(i + 1, "127.0.0.1", port) for i, port in enumerate(ports)]
    for version in range(6):
        label = f"Metadata v{version}"
        fields = {"topics": [] if version == 0 else None}
        if version >= 4:
            fields["allow_auto_topic_creation"] = True
        answer = conn.ask(MetadataRequest[version](**fields), MetadataResponse[version], label)
        if answer is None:
            continue
        brokers = [tuple(b[:3]) for b in answer.brokers]
        check(brokers == want_brokers, f"{label}: brokers {brokers}")
        if version >= 1:
            check(all(b[3] is None for b in answer.brokers), f"{label}: racks")
            check(answer.controller_id == 1, f"{label}: controller {answer.controller_id}")
        if version >= 2:
            check(answer.cluster_id == "test-cluster", f"{label}: cluster id")
        names = [t[1] for t in answer.topics]
        check("orders" in names, f"{label}: topics {names}")
        for topic in answer.topics:
            if topic[1] != "orders":
                continue
            check(topic[0] == 0, f"{label}: topic error {topic[0]}")
            partitions = sorted(topic[-1])
            got = [(p[0], p[1], p[2], list(p[3]), list(p[4])) for p in partitions]
            want = [(0, p, p % 2 + 1, [p % 2 + 1], [p % 2 + 1]) for p in range(PARTITIONS)]
            check(got == want, f"{label}: partitions {got}")
            if version >= 5:
                check(all(list(p[5]) == [] for p in partitions), f"{label}: offline replicas")

    # A named topic that does not exist: created when allowed (code 5, then listed), code 3
    # when a v4+ request forbids it.
    for version, allow, topic, codes in ((1, None, "new-v1", [5, 0]),
                                         (5, False, "kept-out", [3, 3]),
                                         (5, True, "new-v5", [5, 0])):
        label = f"Metadata v{version} named {topic}"
        fields = {"topics": [topic]}
        if allow is not None:
            fields["allow_auto_topic_creation"] = allow
        for want in codes:
            answer = conn.ask(MetadataRequest[version](**fields), MetadataResponse[version], label)
            if answer is None:
                break
            got = [(t[0], t[1]) for t in answer.topics]
            check(got == [(want, topic)], f"{label}: topics {got}, expected code {want}")


def check_produce(conns, stored):
    """Produces one message per version to partition 0 (broker 1) and 1 (broker 2)."""
    expected_offsets = {0: 0, 1: 0}
    for version, magic in ((0, 0), (1, 0), (2, 1), (3, 2)):
        for partition in (0, 1):
            label = f"Produce v{version} partition {partition}"
            value = f"value v{version} p{partition}\tтаб".encode()
            fields = {"required_acks": 1, "timeout": 10000,
                      "topics": [("orders", [(partition, records(magic, value))])]}
            if version >= 3:
                fields["transactional_id"] = None
            answer = conns[partition].ask(ProduceRequest[version](**fields),
                                          ProduceResponse[version], label)
            if answer is None:
                continue
            got = [(t[0], [tuple(p[:3]) for p in t[1]]) for t in answer.topics]
            want = [("orders", [(partition, 0, expected_offsets[partition])])]
            check(got == want, f"{label}: answer {got}, expected {want}")
            if version >= 2:
                check(answer.topics[0][1][0][3] == -1, f"{label}: log append time")
            stored.append(("orders", partition, expected_offsets[partition],
                           -1 if magic == 0 else TIMESTAMP, "null", value.hex()))
            expected_offsets[partition] += 1

    # The same request to the partition's follower: code 6, nothing stored.
    label = "Produce v3 to a follower"
    answer = conns[0].ask(ProduceRequest[3](transactional_id=None, required_acks=1, timeout=10000,
                                            topics=[("orders", [(1, records(2, b"x"))])]),
                          ProduceResponse[3], label)
    if answer is not None:
        check(answer.topics[0][1][0][1] == 6, f"{label}: code {answer.topics[0][1][0][1]}")

    # One changed value byte under an unchanged CRC: code 2, nothing stored.
    for version, magic in ((0, 0), (2, 1), (3, 2)):
        label = f"Produce v{version} with a broken CRC"
        broken = bytearray(records(magic, b"intact value"))
        broken[-2] ^= 0x01
        fields = {"required_acks": 1, "timeout": 10000,
                  "topics": [("orders", [(0, bytes(broken))])]}
        if version >= 3:
            fields["transactional_id"] = None
        answer = conns[0].ask(ProduceRequest[version](**fields), ProduceResponse[version], label)
        if answer is not None:
            code = answer.topics[0][1][0][1]
            check(code == 2, f"{label}: code {code}")


class LineReader:
    """The broker's standard output, line by line, on a thread of its own."""

    def __init__(self, stream):
        self.lines = queue.Queue()
        threading.Thread(target=self._run, args=(stream,), daemon=True).start()

    def _run(self, stream):
        for line in stream:
            self.lines.put(line.rstrip("\n"))

    def take(self, count, seconds):
        out = []
        deadline = time.monotonic() + seconds
        while len(out) < count:
            try:
                out.append(self.lines.get(timeout=max(0.01, deadline - time.monotonic())))
            except queue.Empty:
                break
        return out


def main():
    broker = subprocess.Popen([sys.argv[1], "--brokers", "2", "--topic", f"orders:{PARTITIONS}",
                               "--auto-create"],
                              stdout=subprocess.PIPE, text=True, bufsize=1)
    try:
        lines = LineReader(broker.stdout)
        listening = lines.take(2, 10)
        check(len(listening) == 2 and all(l.startswith("listening 127.0.0.1:") for l in listening),
              f"listening lines {listening}")
        if len(listening) != 2:
            return 1
        ports = [int(l.rsplit(":", 1)[1]) for l in listening]
        conns = [Connection(port) for port in ports]
        check_api_versions(conns[0])
        check_metadata(conns[0], ports)
        want_stored = []
        check_produce(conns, want_stored)
        # One line more than expected is waited for briefly: nothing else may be stored.
        got = lines.take(len(want_stored), 10) + lines.take(1, 0.5)
        got_stored = sorted(tuple(l.split("\t")[1:]) for l in got)
        want = sorted((t, str(p), str(o), str(ts), k, v) for t, p, o, ts, k, v in want_stored)
        check(got_stored == want, f"stored lines {got}, expected {want}")
    finally:
        broker.terminate()
        status = broker.wait(timeout=10)
    check(status == 0, f"test-broker exit status {status}")
    return check.report()


if __name__ == "__main__":
    sys.exit(main())
