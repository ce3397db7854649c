"""Real Apache Kafka brokers on 127.0.0.1, run from the release jars that Maven copies into a
cache folder outside the source tree (scripts/kafka is its command line).

  lines()                        the release lines: [Line(name, release, scala)]
  fetch(names)                   the jars of the lines, fetched once; their folders
  start(line, folder, ports)     one node per port (0 picks a free one), serving; a Run
  open_run(folder)               the Run that start made in a folder
  free_ports(n)                  n free TCP ports on 127.0.0.1
  tool_classes(line)             [(role, class)] of the line's command-line classes

A Run stops, stops and starts its nodes, creates topics, names leaders and bootstrap addresses,
and gives the kcat and tool command lines for its line (run.py). Errors are LauncherError.
"""

from .errors import LauncherError
from .jars import fetch
from .node import Listener, Node
from .ports import free_ports
from .releases import LINES, at_least, mode, resolve, tools_of
from .run import Run, open_run, start


def lines():
    return list(LINES)


def tool_classes(line):
    return tools_of(resolve(line).release)


__all__ = ["LauncherError", "Listener", "Node", "Run", "at_least", "fetch", "free_ports",
           "lines", "mode", "open_run", "resolve", "start", "tool_classes"]
