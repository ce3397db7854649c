"""Free TCP ports on 127.0.0.1."""

import random
import socket


def free_ports(count):
    """`count` distinct ports that can be bound now, drawn at random below the kernel's
    ephemeral range so that no outgoing connection takes one in the meantime."""
    low = 20000
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            high = int(f.read().split()[0]) - 1
    except (OSError, ValueError, IndexError):
        high = 32767
    held, ports = [], []
    try:
        while len(ports) < count:
            port = random.randint(low, high)
            if port in ports:
                continue
            s = socket.socket()
            try:
                s.bind(("127.0.0.1", port))
            except OSError:
                s.close()
                continue
            held.append(s)  # held until all are drawn, so that no two coincide
            ports.append(port)
    finally:
        for s in held:
            s.close()
    return ports
