#!/usr/bin/python3
"""Cross-checks our Kafka request encoders against python3-kafka (Debian's package), used as a
black-box library: its request classes decode every frame that kafka_wire_dump prints, its
record classes decode the message sets and record batches and verify their CRCs, and its own
builders must produce the same bytes. Run with Debian's /usr/bin/python3.

Usage: python_peer_check.py <path of kafka_wire_dump>
"""

import io
import os
import struct
import subprocess
import sys

from kafka.protocol.api import RequestHeader
from kafka.protocol.metadata import MetadataRequest
from kafka.protocol.produce import ProduceRequest
from kafka.record import MemoryRecords, MemoryRecordsBuilder

# The shared pass/fail bookkeeping lives with the other test support.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools"))
from harness.tally import Tally  # noqa: E402

CLIENT_ID = "order-producer"
TIMESTAMP = 1798675200000
VALUES = [
    "books\tnovel\t3\t2026-12-31\t90\tY".encode(),
    "图书\t编程\t10\t2026-01-01\t100\tN".encode(),
    b"x" * 300,
    b"",
]
# The version table: protocol version -> (Metadata version, Produce version, message format,
# topic-creation flag in named-topic metadata requests); None: every request refused.
TABLE = {
    "0.8.1.0": None,
    "0.8.2.0": (0, 0, 0, None),
    "0.9.0.0": (0, 0, 0, None),
    "0.10.0.0": (1, 2, 1, None),
    "0.11.0.0": (1, 3, 2, None),
    "1.0.0.0": (5, 3, 2, True),
    "2.4.0.0": (5, 3, 2, True),
    "3.9.0.0": (5, 3, 2, True),
}

check = Tally()


def split_frame(frame, label):
    (size,) = struct.unpack(">i", frame[:4])
    check(size == len(frame) - 4, f"{label}: size field {size}, frame {len(frame)} bytes")
    return io.BytesIO(frame[4:]), frame[4:]


def check_header(stream, label, api_key, api_version, seen_ids):
    key, version, correlation_id, client_id = RequestHeader.SCHEMA.decode(stream)
    check(key == api_key, f"{label}: api key {key}")
    check(version == api_version, f"{label}: api version {version}, expected {api_version}")
    check(client_id == CLIENT_ID, f"{label}: client id {client_id!r}")
    check(correlation_id not in seen_ids, f"{label}: correlation id {correlation_id} reused")
    seen_ids.add(correlation_id)
    return correlation_id


def check_consumed(stream, payload, label):
    check(stream.tell() == len(payload), f"{label}: {len(payload) - stream.tell()} bytes left over")


def check_metadata(frame, label, version, flag, named, seen_ids):
    stream, payload = split_frame(frame, label)
    correlation_id = check_header(stream, label, 3, version, seen_ids)
    request = MetadataRequest[version].decode(stream)
    check_consumed(stream, payload, label)
    if named:
        check(request.topics == ["orders"], f"{label}: topics {request.topics!r}")
    else:
        want = [] if version == 0 else None  # all topics: empty in v0, null from v1
        check(request.topics == want, f"{label}: topics {request.topics!r}")
    if version >= 4:
        want = bool(flag) if named else False
        check(request.allow_auto_topic_creation == want,
              f"{label}: allow_auto_topic_creation {request.allow_auto_topic_creation}")
    # The same request built by python3-kafka, byte for byte.
    fields = {"topics": ["orders"] if named else ([] if version == 0 else None)}
    if version >= 4:
        fields["allow_auto_topic_creation"] = request.allow_auto_topic_creation
    theirs = MetadataRequest[version](**fields)
    header = RequestHeader(theirs, correlation_id=correlation_id, client_id=CLIENT_ID)
    check(header.encode() + theirs.encode() == payload, f"{label}: bytes differ from python3-kafka's")


def check_records(records, label, magic, value):
    check(len(records) > 16 and records[16] == magic, f"{label}: magic byte")
    memory = MemoryRecords(records)
    batch = memory.next_batch()
    check(batch is not None, f"{label}: no batch")
    if batch is None:
        return
    check(memory.next_batch() is None, f"{label}: more than one batch")
    check(batch.validate_crc(), f"{label}: CRC rejected")
    check(batch.compression_type == 0, f"{label}: compressed")
    got = list(batch)
    check(len(got) == 1, f"{label}: {len(got)} records")
    if len(got) != 1:
        return
    record = got[0]
    check(record.key is None, f"{label}: key {record.key!r}")
    check(record.value == value, f"{label}: value {record.value!r}")
    check(record.timestamp_type in (0, None), f"{label}: timestamp type {record.timestamp_type}")
    if magic == 0:
        check(record.timestamp is None, f"{label}: format 0 carries a timestamp")
    else:
        check(record.timestamp == TIMESTAMP, f"{label}: timestamp {record.timestamp}")
    if magic == 2:
        check(list(record.headers) == [], f"{label}: headers {record.headers!r}")
        check(not batch.is_transactional and not batch.is_control_batch, f"{label}: batch flags")
        check(batch.first_timestamp == TIMESTAMP and batch.max_timestamp == TIMESTAMP,
              f"{label}: batch timestamps")
        check(batch.last_offset_delta == 0, f"{label}: last offset delta")
        # producer id, epoch and base sequence follow the max timestamp (offset 43)
        producer_id, epoch, sequence = struct.unpack(">qhi", records[43:57])
        check((producer_id, epoch, sequence) == (-1, -1, -1),
              f"{label}: producer id/epoch/sequence {(producer_id, epoch, sequence)}")
    # python3-kafka's own builder for the same message. It writes partitionLeaderEpoch 0 where
    # we write -1 (bytes 12..15, outside the CRC); the broker sets that field itself.
    builder = MemoryRecordsBuilder(magic, 0, 1 << 20)
    builder.append(TIMESTAMP, None, value)
    builder.close()
    theirs = bytearray(builder.buffer())
    if magic == 2:
        check(theirs[12:16] == b"\0\0\0\0", f"{label}: python3-kafka's leader epoch")
        theirs[12:16] = records[12:16]
    check(bytes(theirs) == records, f"{label}: records differ from python3-kafka's builder")


def check_produce(frame, label, version, magic, value, seen_ids):
    stream, payload = split_frame(frame, label)
    correlation_id = check_header(stream, label, 0, version, seen_ids)
    request = ProduceRequest[version].decode(stream)
    check_consumed(stream, payload, label)
    if version >= 3:
        check(request.transactional_id is None, f"{label}: transactional id")
    check(request.required_acks == 1, f"{label}: acks {request.required_acks}")
    check(request.timeout == 10000, f"{label}: timeout {request.timeout}")
    check(len(request.topics) == 1 and request.topics[0][0] == "orders", f"{label}: topics")
    partitions = request.topics[0][1]
    check(len(partitions) == 1 and partitions[0][0] == 2, f"{label}: partitions")
    records = partitions[0][1]
    check_records(records, label, magic, value)
    fields = {"required_acks": 1, "timeout": 10000, "topics": [("orders", [(2, records)])]}
    if version >= 3:
        fields["transactional_id"] = None
    theirs = ProduceRequest[version](**fields)
    header = RequestHeader(theirs, correlation_id=correlation_id, client_id=CLIENT_ID)
    check(header.encode() + theirs.encode() == payload, f"{label}: bytes differ from python3-kafka's")


def main():
    dump = subprocess.run([sys.argv[1]], check=True, capture_output=True, text=True).stdout
    seen_rows = {}
    correlation_ids = set()
    for line in dump.splitlines():
        protocol, kind, hexdump = line.split(" ")
        row = TABLE.get(protocol, "missing")
        check(row != "missing", f"{protocol}: not a row of the table")
        if row == "missing":
            continue
        seen_rows.setdefault(protocol, []).append(kind)
        label = f"{protocol} {kind}"
        if row is None:
            check(kind == "refused", f"{label}: expected a refusal")
            continue
        metadata, produce, magic, flag = row
        frame = bytes.fromhex(hexdump)
        if kind in ("metadata-all", "metadata-topic"):
            check_metadata(frame, label, metadata, flag, kind == "metadata-topic",
                           correlation_ids)
        elif kind == "produce":
            index = seen_rows[protocol].count("produce") - 1
            check(index < len(VALUES), f"{label}: more produce requests than values")
            if index < len(VALUES):
                check_produce(frame, f"{label} #{index}", produce, magic, VALUES[index],
                              correlation_ids)
        else:
            check(False, f"{label}: unknown request kind")
    for protocol, row in TABLE.items():
        want = ["refused"] if row is None else (
            ["metadata-all", "metadata-topic"] + ["produce"] * len(VALUES))
        check(seen_rows.get(protocol) == want, f"{protocol}: requests {seen_rows.get(protocol)}")
    return check.report()


if __name__ == "__main__":
    sys.exit(main())
