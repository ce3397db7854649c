"""The test broker program (build/tools/test-broker) as a subprocess on free loopback ports.

It is started with --port 0, so the kernel picks its ports and no other program can take them
between a draw and the bind; its "listening 127.0.0.1:PORT" lines say which. Its standard
output is then read on a thread of its own: with `keep_records` its "stored" lines are kept,
otherwise they are read in large blocks and dropped, so that the broker never waits on a full
pipe and the reading costs next to nothing beside a benchmark.
"""

import os
import re
import select
import signal
import subprocess
import tempfile
import threading
import time

LISTENING = re.compile(r"listening (127\.0\.0\.1:\d+)$")
LISTENER = re.compile(r"listener (\S+) (127\.0\.0\.1:\d+)$")


class BrokerFailed(Exception):
    pass


class TestBroker:
    """`args` are the program's own options besides --port (--topic, --advertise,
    --listener...); `brokers` is the number of brokers it runs (one listening line each) and
    `listeners` the number of --listener options (one listener line each per broker).
    `address` is the first broker's, `addresses` all of them, `bootstrap` them comma-separated;
    `listeners` maps each listener's name to its first broker's address."""

    __test__ = False  # not a test case, whatever a test runner thinks of the name

    def __init__(self, binary, args=(), brokers=1, keep_records=False, timeout=10, listeners=0):
        argv = [binary, "--port", "0", *args]
        if brokers != 1:
            argv += ["--brokers", str(brokers)]
        # Its error output goes to a file, which never fills up as an unread pipe would.
        self.errors = tempfile.TemporaryFile()
        self.process = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=self.errors)
        self.addresses = []
        self.listeners = {}
        self.stored = []  # (topic, partition, offset, value bytes or None)
        self.lock = threading.Lock()
        self._pending = b""
        try:
            self._read_listening(brokers, brokers * listeners, timeout)
        except BaseException:
            self.stop()
            raise
        self.address = self.addresses[0]
        self.bootstrap = ",".join(self.addresses)
        self.reader = threading.Thread(target=self._keep if keep_records else self._drain,
                                       daemon=True)
        self.reader.start()

    def _read_listening(self, brokers, listener_lines, timeout):
        deadline = time.monotonic() + timeout
        fd = self.process.stdout.fileno()
        listener_seen = 0
        while len(self.addresses) < brokers or listener_seen < listener_lines:
            if b"\n" not in self._pending:
                if time.monotonic() > deadline or not _readable(fd, deadline):
                    raise BrokerFailed(f"test-broker did not listen within {timeout} s"
                                       f"{self._why()}")
                chunk = os.read(fd, 4096)
                if not chunk:
                    # Its output ended: it is exiting. Its reason is in its error output once it
                    # has exited (EOF can come before the exit can be seen).
                    try:
                        self.process.wait(timeout=10)
                    except subprocess.TimeoutExpired:
                        pass
                    raise BrokerFailed(f"test-broker did not start{self._why()}")
                self._pending += chunk
                continue
            line, self._pending = self._pending.split(b"\n", 1)
            text = line.decode(errors="replace").strip()
            m = LISTENING.match(text)
            if m and len(self.addresses) < brokers:
                self.addresses.append(m[1])
                continue
            m = LISTENER.match(text)
            if not m or len(self.addresses) < brokers:
                raise BrokerFailed(f"test-broker printed {line!r} before listening")
            self.listeners.setdefault(m[1], m[2])
            listener_seen += 1

    def _why(self):
        if self.process.poll() is None:
            return ""
        self.errors.seek(0)
        return f": {self.errors.read().decode(errors='replace').strip()}"

    def _drain(self):
        fd = self.process.stdout.fileno()
        while os.read(fd, 1 << 16):
            pass

    def _keep(self):
        fd = self.process.stdout.fileno()
        pending = self._pending
        while True:
            *lines, pending = pending.split(b"\n")
            for line in lines:
                fields = line.decode(errors="replace").split("\t")
                if fields[0] == "stored" and len(fields) == 7:
                    value = None if fields[6] == "null" else bytes.fromhex(fields[6])
                    with self.lock:
                        self.stored.append((fields[1], int(fields[2]), int(fields[3]), value))
            chunk = os.read(fd, 1 << 16)
            if not chunk:
                return
            pending += chunk

    def records(self, topic):
        """{(partition, offset): value} of what the broker stored on `topic`."""
        with self.lock:
            return {(p, o): v for t, p, o, v in self.stored if t == topic}

    def stop(self, timeout=10):
        """SIGTERM, then the exit status; SIGKILL if it has not ended within `timeout` s."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        try:
            status = self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            status = self.process.wait()
        if getattr(self, "reader", None):
            self.reader.join(5)
        self.process.stdout.close()
        self.errors.close()
        return status


def _readable(fd, deadline):
    ready, _, _ = select.select([fd], [], [], max(0.0, deadline - time.monotonic()))
    return bool(ready)
