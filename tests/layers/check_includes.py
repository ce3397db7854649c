#!/usr/bin/env python3
"""Fails when a source file includes a header of a layer that its own layer may not use.

Every C and C++ file under src/, tools/, fuzz/ and bench/ of a project root is checked. Each
quoted include names a header by its folder below an include root ("kafka/broker.h" from src/,
"test-broker/test_broker.h" from tools/, "support/fake_clock.h" from tests/, "e2e/process_probe.h"
from bench/); one that names no known folder fails too. Files at the top of src/ (main.cc) may
include anything of the product.

The allowed directions are the table LAYERS below: the product's layers point down; the tools
stand on the product; the fuzz targets and benchmarks stand on both; tests/ stands on all of them
and nothing includes a header of tests/ but the tests themselves (which this check does not read).

Usage: check_includes.py [--expect FILE] PROJECT_ROOT
Prints one line per wrong include, "<file>:<line>: includes "<header>" (<layer> may include
only <allowed>)", and exits 1 if there was any. With --expect, exits 0 only when the lines
printed are exactly those of FILE (the check of the check, on a tree with known faults).
"""

import pathlib
import re
import sys

# The product, from the bottom. config/toml is the TOML decoder alone; config maps it onto the
# record.
PRODUCT = {
    "common": {"common"},
    "config/toml": {"config/toml", "common"},
    "config": {"config", "config/toml", "common"},
    "order": {"order", "config", "common"},
    "kafka/wire": {"kafka/wire", "common"},
    "kafka": {"kafka", "kafka/wire", "common"},
    "app": {"app", "kafka", "kafka/wire", "order", "config", "config/toml", "common"},
    "lines": {"lines", "app", "kafka", "kafka/wire", "order", "config", "config/toml", "common"},
}
ALL_PRODUCT = set(PRODUCT)
# The developer tools: each uses the product's layers it names and the tools below it.
TOOLS = {
    "test-broker": {"test-broker", "kafka/wire", "common"},
    "toml2json": {"toml2json", "config/toml", "common"},
    "delivery-sim": {"delivery-sim", "test-broker", "kafka", "kafka/wire", "common"},
}
ALL_TOOLS = set(TOOLS)

# Each layer: the folder that holds it (relative to the project root), the folder its headers
# are named by (relative to its include root), and the layers it may include.
LAYERS = (
    [(f"src/{name}", name, allowed) for name, allowed in PRODUCT.items()]
    + [(f"tools/{name}", name, allowed) for name, allowed in TOOLS.items()]
    + [
        ("tests/support", "support", set()),  # included by the tests only
        ("fuzz", None, ALL_PRODUCT | ALL_TOOLS),
        ("bench/e2e", "e2e", {"e2e"} | ALL_PRODUCT | ALL_TOOLS),
        ("bench", None, {"e2e"} | ALL_PRODUCT | ALL_TOOLS),
    ]
)
# The folders that are checked, and the files at the top of src/, which may include the product.
CHECKED = ("src", "tools", "fuzz", "bench")
TOP_OF_SRC = ALL_PRODUCT
SOURCES = {".h", ".cc", ".c"}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def longest_first(items, key):
    return sorted(items, key=lambda item: len(key(item)), reverse=True)


# Longest folder first, so that src/kafka/wire/x.h is not taken for src/kafka.
BY_FOLDER = longest_first(LAYERS, key=lambda layer: layer[0])
BY_HEADER_NAME = longest_first([l for l in LAYERS if l[1]], key=lambda layer: layer[1])


def layer_of_file(relative_path):
    """The layer name and allowed set of a file, (None, None) when it lies in no layer."""
    for folder, name, allowed in BY_FOLDER:
        if relative_path.startswith(folder + "/"):
            return (name or folder), allowed
    return None, None


def layer_of_header(header):
    for _, name, _ in BY_HEADER_NAME:
        if header.startswith(name + "/"):
            return name
    return None


def wrong_includes(root):
    for top in CHECKED:
        base = root / top
        if not base.is_dir():
            continue
        for path in sorted(base.rglob("*")):
            if path.suffix not in SOURCES or not path.is_file():
                continue
            relative = path.relative_to(root).as_posix()
            own, allowed = layer_of_file(relative)
            if own is None:
                if top == "src" and relative.count("/") == 1:
                    own, allowed = "src", TOP_OF_SRC
                else:
                    yield f"{relative}:1: is in no layer"
                    continue
            lines = path.read_text(encoding="utf-8", errors="replace").splitlines()
            for number, line in enumerate(lines, start=1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                header = match.group(1)
                target = layer_of_header(header)
                if target is None:
                    yield (f'{relative}:{number}: includes "{header}" '
                           "(a header must be named by its folder)")
                elif target not in allowed:
                    names = ", ".join(sorted(allowed))
                    yield (f'{relative}:{number}: includes "{header}" '
                           f"({own} may include only {names})")


def main(args):
    expect = None
    if len(args) == 3 and args[0] == "--expect":
        expect = pathlib.Path(args[1]).read_text(encoding="utf-8").splitlines()
        args = args[2:]
    if len(args) != 1:
        print("usage: check_includes.py [--expect FILE] PROJECT_ROOT", file=sys.stderr)
        return 2
    root = pathlib.Path(args[0])
    if not (root / "src").is_dir():
        print(f"check_includes.py: {root} has no src folder", file=sys.stderr)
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
