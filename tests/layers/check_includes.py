#!/usr/bin/env python3
"""Fails when a file under the source root includes a header of a layer above its own.

The layers, from the bottom (a folder may include its own headers and those listed for it):
  common      nothing of ours
  config      common            (config/toml is part of config)
  order       config, common
  kafka/wire  common
  kafka       kafka/wire, common
  app         any of the above
  lines       app and any of the above (order-lines, built on the producer's own code)
Files at the top of the source root (main.cc) may include anything. Every quoted include
names a header by its folder ("kafka/broker.h"); one that names no known folder fails too.

Usage: check_includes.py [--expect FILE] SOURCE_ROOT
Prints one line per wrong include, "<file>:<line>: includes "<header>" (<layer> may include
only <allowed>)", and exits 1 if there was any. With --expect, exits 0 only when the lines
printed are exactly those of FILE (the check of the check, on a tree with known faults).
"""

import pathlib
import re
import sys

ALLOWED = {
    "common": {"common"},
    "config": {"config", "common"},
    "order": {"order", "config", "common"},
    "kafka/wire": {"kafka/wire", "common"},
    "kafka": {"kafka", "kafka/wire", "common"},
    "app": {"app", "kafka", "kafka/wire", "order", "config", "common"},
    "lines": {"lines", "app", "kafka", "kafka/wire", "order", "config", "common"},
}
# Longest folder first, so that kafka/wire/x.h is not taken for kafka.
LAYERS = sorted(ALLOWED, key=len, reverse=True)
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SOURCES = {".h", ".cc"}


def layer_of(relative_path):
    for layer in LAYERS:
        if relative_path == layer or relative_path.startswith(layer + "/"):
            return layer
    return None


def wrong_includes(root):
    for path in sorted(root.rglob("*")):
        if path.suffix not in SOURCES or not path.is_file():
            continue
        relative = path.relative_to(root).as_posix()
        own = layer_of(relative)
        if own is None and "/" in relative:
            yield f"{relative}:1: is in no layer"
            continue
        lines = path.read_text(encoding="utf-8", errors="replace").splitlines()
        for number, line in enumerate(lines, start=1):
            match = INCLUDE.match(line)
            if not match or own is None:
                continue
            header = match.group(1)
            target = layer_of(header)
            if target is None:
                yield f'{relative}:{number}: includes "{header}" (a header must be named by its folder)'
            elif target not in ALLOWED[own]:
                allowed = ", ".join(sorted(ALLOWED[own]))
                yield f'{relative}:{number}: includes "{header}" ({own} may include only {allowed})'


def main(args):
    expect = None
    if len(args) == 3 and args[0] == "--expect":
        expect = pathlib.Path(args[1]).read_text(encoding="utf-8").splitlines()
        args = args[2:]
    if len(args) != 1:
        print("usage: check_includes.py [--expect FILE] SOURCE_ROOT", file=sys.stderr)
        return 2
    root = pathlib.Path(args[0])
    if not root.is_dir():
        print(f"check_includes.py: {root} is not a directory", file=sys.stderr)
        return 2
    found = list(wrong_includes(root))
    for line in found:
        print(line)
    if expect is not None:
        if found == expect:
            return 0
        print("expected:", *expect, sep="\n")
        return 1
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
