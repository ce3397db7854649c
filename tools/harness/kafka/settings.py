"""What the environment chooses, read when it is needed (a caller may set a variable first):

  KAFKA_CACHE   cache folder (default ${XDG_CACHE_HOME:-$HOME/.cache}/order-producer)
  KAFKA_HEAP    JVM heap options per node (default -Xms256m -Xmx512m)
  START_TIMEOUT seconds to wait for a node to serve (default 90)
  STOP_TIMEOUT  seconds between SIGTERM and SIGKILL (default 30)
  OWNER_PID     if set, each node started is stopped once that process has gone
  JAVA_HOME     the Java runtime (default: java on PATH)
"""

import os

# Broker JVMs: a short-pause collector, no display.
BROKER_JVM_OPTIONS = ["-XX:+UseG1GC", "-XX:MaxGCPauseMillis=20",
                      "-XX:InitiatingHeapOccupancyPercent=35", "-XX:+ExplicitGCInvokesConcurrent",
                      "-Djava.awt.headless=true"]
# Short-lived tool JVMs: the quick compiler alone and one GC thread start them in about half the
# CPU time of the defaults.
TOOL_JVM_OPTIONS = ["-Xmx256m", "-XX:TieredStopAtLevel=1", "-XX:+UseSerialGC",
                    "-Djava.awt.headless=true"]
ZOOKEEPER_HEAP = ["-Xms64m", "-Xmx128m"]


def _env(name):
    """The variable's value; an empty one counts as unset."""
    return os.environ.get(name) or None


def cache_root():
    base = _env("XDG_CACHE_HOME") or os.path.join(os.environ.get("HOME", ""), ".cache")
    return _env("KAFKA_CACHE") or os.path.join(base, "order-producer")


def heap():
    return (_env("KAFKA_HEAP") or "-Xms256m -Xmx512m").split()


def start_timeout():
    return float(_env("START_TIMEOUT") or 90)


def stop_timeout():
    return float(_env("STOP_TIMEOUT") or 30)


def owner_pid():
    value = _env("OWNER_PID")
    return int(value) if value else None


def java():
    home = _env("JAVA_HOME")
    return os.path.join(home, "bin", "java") if home else "java"


def seconds_text(value):
    """A timeout as the user wrote it: 90, not 90.0."""
    return f"{value:g}"
