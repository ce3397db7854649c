#!/usr/bin/python3
"""Differential test of our TOML decoder (toml2json) against toml++ (toml_peer).

Usage: differential_test.py TOML2JSON TOML_PEER [--mutations N] [--seed S] [--dump DIR]

Runs every document of corpus.py (hand-written ones, config.toml.example and the fuzz seeds)
and N seeded mutations of its valid documents through both programs. Each program prints the
document as tagged JSON and exits 0, or exits 1 on a parse failure. A fault is reported when
  - a corpus case's verdict under TOML 1.0.0 is missed by our decoder, or by toml++ outside
    its documented deviations below (a deviation that no longer shows is reported as stale);
  - the two disagree on a mutated document, unless a documented deviation explains it;
  - both accept and the decoded documents differ (floats compared as numbers, date-time
    fractions to the precision both print, at least milliseconds; Z equals +00:00);
  - our program crashes, hangs, prints malformed tagged JSON, or fails without a "toml: " text.
Exits 0 when there is no fault, 1 otherwise, and 77 (skipped) when toml2json is not built.
"""

import argparse
import concurrent.futures
import json
import math
import os
import random
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(1, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import corpus  # noqa: E402
from harness.tally import Tally  # noqa: E402

SKIPPED = 77
TIMEOUT_S = 20

# Where toml++ 3.3 departs from TOML 1.0.0, each with the clause of the standard it departs from.
# For a hand-written case the entry names the case; mutations are checked with the predicate.
PEER_DEVIATIONS = {
    "nesting-limit": {
        "clause": "Array / Inline Table: values may nest to any depth; the standard sets no limit. "
                  "toml++ rejects arrays and inline tables nested deeper than 256 levels "
                  "(TOML_MAX_NESTED_VALUES).",
        "cases": ["tables/deep-array-nesting-300", "tables/deep-inline-nesting-300"],
        "peer_accepts": False,
        # toml++ counts the values inside an inline table as one more level.
        "applies": lambda doc: maxBracketDepth(doc) >= 256,
    },
    "unicode-space-after-line-ending-backslash": {
        "clause": "String (multi-line basic): a line ending backslash trims whitespace and "
                  "newlines up to the next non-whitespace character; whitespace is tab and space "
                  "(ABNF mlb-escaped-nl, wschar). toml++ also trims Unicode spaces such as U+00A0, "
                  "U+3000 and U+FEFF, and so drops them from the decoded text.",
        "cases": ["strings/line-ending-backslash-stops-at-unicode-space"],
        "peer_accepts": True,
        "values_differ": True,
        "expect": {"nbsp": "a\u00a0b", "ideographic": "a\u3000b", "bom": "a\ufeff\nb"},
        "applies": lambda doc: re.search(
            rb"\\[ \t]*\r?\n[ \t\r\n]*(\xc2[\x85\xa0]|\xe1\x9a\x80|\xe2\x80[\x80-\x8b\xa8\xa9\xaf]"
            rb"|\xe2\x81\x9f|\xe3\x80\x80|\xef\xbb\xbf)", doc) is not None,
    },
    "numeric-length-limit": {
        "clause": "Float / Integer: the grammar puts no bound on the number of digits; toml++ "
                  "rejects a numeric literal longer than about 126 characters (\"exceeds length "
                  "limit of 128 digits\").",
        "cases": ["floats/long-literal"],
        "peer_accepts": False,
        "applies": lambda doc: re.search(rb"[0-9_.eE+-]{120,}", doc) is not None,
    },
}

# Where this program's decoder follows its own documented rule instead of TOML 1.0.0; toml++
# keeps the standard there.
LOCAL_RULES = {
    "tables/deep-array-nesting-300":
        "Arrays and inline tables nested deeper than 256 levels are refused, so that the recursive "
        "parser cannot run out of stack on hostile input.",
    "tables/deep-inline-nesting-300":
        "Arrays and inline tables nested deeper than 256 levels are refused (as above).",
    "encoding/utf16-bom-then-utf8":
        "A UTF-16 byte order mark (FF FE or FE FF) at the very start is skipped like the UTF-8 one; "
        "the standard allows only UTF-8, so toml++ rejects the bytes as invalid UTF-8.",
}


def maxBracketDepth(doc):
    depth = best = 0
    for b in doc:
        if b in b"[{":
            depth += 1
            best = max(best, depth)
        elif b in b"]}":
            depth = max(0, depth - 1)
    return best


def startsWithUtf16Bom(doc):
    return doc[:2] in (b"\xff\xfe", b"\xfe\xff")


# --- running the two programs ------------------------------------------------------------------

class Outcome:
    """What one program did with one document: ACCEPT with its JSON, REJECT, or BROKEN."""

    def __init__(self, kind, value=None, detail=""):
        self.kind, self.value, self.detail = kind, value, detail

    def __repr__(self):
        return f"{self.kind}: {self.detail}" if self.detail else self.kind


def run(program, doc, ours):
    env = dict(os.environ)
    # Sanitizer reports must not pass for a rejection (their default exit status is 1).
    env.setdefault("ASAN_OPTIONS", "")
    env["ASAN_OPTIONS"] += ":exitcode=86"
    env["UBSAN_OPTIONS"] = env.get("UBSAN_OPTIONS", "") + ":exitcode=87"
    env["LSAN_OPTIONS"] = env.get("LSAN_OPTIONS", "") + ":exitcode=88"
    try:
        p = subprocess.run([program], input=doc, capture_output=True, timeout=TIMEOUT_S, env=env)
    except subprocess.TimeoutExpired:
        return Outcome("BROKEN", detail=f"no answer within {TIMEOUT_S} s")
    err = p.stderr.decode("utf-8", "replace")
    if "Sanitizer" in err or "runtime error:" in err:
        return Outcome("BROKEN", detail="sanitizer report: " + err[:2000])
    if p.returncode == 1:
        if ours and not err.startswith("toml: "):
            return Outcome("BROKEN", detail=f"failure text does not start with 'toml: ': {err!r}")
        return Outcome("REJECT", detail=err.strip()[:300])
    if p.returncode != 0:
        return Outcome("BROKEN", detail=f"exit status {p.returncode}: {err[:500]}")
    try:
        return Outcome("ACCEPT", json.loads(p.stdout))
    except ValueError as e:
        return Outcome("BROKEN", detail=f"output is not JSON ({e}): {p.stdout[:300]!r}")


# --- comparing decoded documents ---------------------------------------------------------------

INTEGER = re.compile(r"-?(0|[1-9][0-9]*)")
FLOAT = re.compile(r"-?(inf|nan)|[+-]?([0-9]+(\.[0-9]*)?|\.[0-9]+)([eE][+-]?[0-9]+)?")
DATE = r"(\d{4}-\d{2}-\d{2})"
TIME = r"(\d{2}:\d{2}:\d{2})(?:\.(\d+))?"
OFFSET = r"(Z|[+-]\d{2}:\d{2})"
DATETIME_FORMS = {
    "datetime": re.compile(DATE + "T" + TIME + OFFSET),
    "datetime-local": re.compile(DATE + "T" + TIME),
    "date-local": re.compile(DATE),
    "time-local": re.compile(TIME),
}
SCALAR_TYPES = {"string", "integer", "float", "bool"} | set(DATETIME_FORMS)


def isTagged(v):
    return isinstance(v, dict) and set(v) == {"type", "value"} and isinstance(v["value"], str) \
        and v["type"] in SCALAR_TYPES


def checkShape(v, path="$"):
    """Returns a text naming the first malformed spot of our tagged JSON, or None."""
    if isinstance(v, list):
        for i, e in enumerate(v):
            bad = checkShape(e, f"{path}[{i}]")
            if bad:
                return bad
        return None
    if not isinstance(v, dict):
        return f"{path}: {v!r} is neither a table, an array nor a tagged value"
    if isTagged(v):
        t, s = v["type"], v["value"]
        ok = {"string": lambda: True,
              "integer": lambda: INTEGER.fullmatch(s),
              "float": lambda: FLOAT.fullmatch(s),
              "bool": lambda: s in ("true", "false")}.get(t, lambda: DATETIME_FORMS[t].fullmatch(s))
        return None if ok() else f"{path}: malformed {t} value {s!r}"
    if "type" in v and "value" in v and len(v) == 2:
        return f"{path}: unknown tag {v!r}"
    for k, e in v.items():
        bad = checkShape(e, f"{path}.{k}")
        if bad:
            return bad
    return None


def sameFloat(a, b):
    x, y = float(a), float(b)
    if math.isnan(x) or math.isnan(y):
        return math.isnan(x) and math.isnan(y)
    return x == y and math.copysign(1, x) == math.copysign(1, y)


def sameDateTime(kind, a, b):
    ma, mb = DATETIME_FORMS[kind].fullmatch(a), DATETIME_FORMS[kind].fullmatch(b)
    if not ma or not mb:
        return False
    ga, gb = list(ma.groups()), list(mb.groups())
    if kind != "date-local":
        fi = 1 if kind == "time-local" else 2  # index of the fraction group
        fa, fb = ga[fi] or "", gb[fi] or ""
        digits = min(max(len(fa), 3), max(len(fb), 3), 9)
        ga[fi] = fa.ljust(9, "0")[:digits]
        gb[fi] = fb.ljust(9, "0")[:digits]
    if kind == "datetime":
        ga[-1], gb[-1] = [("Z" if o in ("+00:00", "-00:00") else o) for o in (ga[-1], gb[-1])]
    return ga == gb


def difference(ours, peer, path="$"):
    """Returns a text naming the first spot where the decoded documents differ, or None."""
    if isinstance(peer, list) or isinstance(ours, list):
        if not (isinstance(peer, list) and isinstance(ours, list)):
            return f"{path}: ours {ours!r}, toml++ {peer!r}"
        if len(ours) != len(peer):
            return f"{path}: ours has {len(ours)} elements, toml++ {len(peer)}"
        for i, (a, b) in enumerate(zip(ours, peer)):
            d = difference(a, b, f"{path}[{i}]")
            if d:
                return d
        return None
    if isTagged(peer) or isTagged(ours):
        if not (isTagged(peer) and isTagged(ours)) or ours["type"] != peer["type"]:
            return f"{path}: ours {ours!r}, toml++ {peer!r}"
        t, a, b = peer["type"], ours["value"], peer["value"]
        if t in ("string", "bool"):
            same = a == b
        elif t == "integer":
            same = int(a) == int(b)
        elif t == "float":
            same = sameFloat(a, b)
        else:
            same = sameDateTime(t, a, b)
        return None if same else f"{path}: ours {t} {a!r}, toml++ {b!r}"
    if set(ours) != set(peer):
        return f"{path}: keys only ours {sorted(set(ours) - set(peer))}, " \
               f"only toml++ {sorted(set(peer) - set(ours))}"
    for k in ours:
        d = difference(ours[k], peer[k], f"{path}.{k}")
        if d:
            return d
    return None


# --- generated documents ---------------------------------------------------------------------

TOKENS = [b"=", b".", b",", b"[", b"]", b"[[", b"]]", b"{", b"}", b'"', b"'", b'"""', b"'''",
          b"#", b"\n", b"\r\n", b"\r", b"\t", b" ", b"\\", b"\\u", b"\\U", b"\\n", b"0", b"1", b"9",
          b"_", b"e", b"E", b"+", b"-", b":", b"T", b"Z", b" ", b"inf", b"nan", b"true", b"0x",
          b"0o", b"0b", b"a", b"a.b", b"\x7f", b"\x00", b"\x01", "é".encode(), "漢".encode(),
          b"\xff", b"\x80", b"\xc3", b"1979-05-27", b"07:32:00", b".5", b"a = 1\n", b"[a]\n",
          b"[[a]]\n", b"x = {}\n", b"9223372036854775807", b"9223372036854775808",
          "\u00a0".encode(), "\u3000".encode(), "\ufeff".encode()]


def mutate(rng, doc, others):
    lines = doc.split(b"\n")
    op = rng.randrange(10)
    pos = rng.randrange(len(doc) + 1)
    if op == 0 and doc:  # delete a run of bytes
        return doc[:pos] + doc[pos + rng.randint(1, 3):]
    if op == 1:  # insert a token
        return doc[:pos] + rng.choice(TOKENS) + doc[pos:]
    if op == 2 and doc:  # replace a byte with a token
        return doc[:pos] + rng.choice(TOKENS) + doc[pos + 1:]
    if op == 3:  # duplicate a line
        i = rng.randrange(len(lines))
        return b"\n".join(lines[:i + 1] + [lines[i]] + lines[i + 1:])
    if op == 4 and len(lines) > 1:  # delete a line
        i = rng.randrange(len(lines))
        return b"\n".join(lines[:i] + lines[i + 1:])
    if op == 5 and len(lines) > 1:  # swap two lines
        i, j = rng.randrange(len(lines)), rng.randrange(len(lines))
        lines[i], lines[j] = lines[j], lines[i]
        return b"\n".join(lines)
    if op == 6:  # truncate
        return doc[:pos]
    if op == 7:  # splice in a line of another document
        other = rng.choice(others).split(b"\n")
        i = rng.randrange(len(lines))
        return b"\n".join(lines[:i] + [rng.choice(other)] + lines[i:])
    if op == 8:  # change a digit
        digits = [i for i, b in enumerate(doc) if 0x30 <= b <= 0x39]
        if digits:
            i = rng.choice(digits)
            return doc[:i] + bytes([rng.choice(b"0123456789")]) + doc[i + 1:]
    if op == 9:  # flip the case of a letter
        letters = [i for i, b in enumerate(doc) if 0x41 <= (b & 0xDF) <= 0x5A]
        if letters:
            i = rng.choice(letters)
            return doc[:i] + bytes([doc[i] ^ 0x20]) + doc[i + 1:]
    return doc[:pos] + rng.choice(TOKENS) + doc[pos:]


def generate(seeds, count, seed):
    rng = random.Random(seed)
    seen, cases = set(seeds), []
    while len(cases) < count:
        doc = rng.choice(seeds)
        for _ in range(rng.choice((1, 1, 2, 3))):
            doc = mutate(rng, doc, seeds)
        if doc not in seen:
            seen.add(doc)
            cases.append((f"mutation/{len(cases)}", None, doc))
    return cases


# --- judging -----------------------------------------------------------------------------------

def peerDeviationFor(name, doc):
    for key, d in PEER_DEVIATIONS.items():
        if name in d["cases"] or (name.startswith("mutation/") and d["applies"](doc)):
            return key, d
    return None, None


def judge(name, verdict, doc, ours, peer):
    """Returns a list of fault texts for one document."""
    faults = []
    if ours.kind == "BROKEN":
        faults.append(f"our decoder broke: {ours.detail}")
    if ours.kind == "ACCEPT":
        bad = checkShape(ours.value)
        if bad:
            faults.append(f"our tagged JSON is malformed: {bad}")
    if peer.kind == "BROKEN":
        faults.append(f"toml++ peer broke: {peer.detail}")
    if faults:
        return faults
    devKey, dev = peerDeviationFor(name, doc)
    local = LOCAL_RULES.get(name)
    if verdict is not None:
        want = "ACCEPT" if verdict == corpus.VALID else "REJECT"
        oursWant = ({"ACCEPT": "REJECT", "REJECT": "ACCEPT"}[want]) if local else want
        if ours.kind != oursWant:
            rule = f"its own rule ({local})" if local else f"TOML 1.0.0 ({verdict})"
            faults.append(f"our decoder should follow {rule}, but: {ours}")
        if dev:
            peerWant = "ACCEPT" if dev["peer_accepts"] else "REJECT"
            if peer.kind != peerWant:
                faults.append(f"stale deviation {devKey}: toml++ now gives {peer}")
        elif peer.kind != want:
            faults.append(f"toml++ departs from TOML 1.0.0 ({verdict}) without a documented "
                          f"deviation: {peer}")
    elif ours.kind != peer.kind and not dev and not startsWithUtf16Bom(doc):
        faults.append(f"disagreement: ours {ours}; toml++ {peer}")
    if not faults and ours.kind == "ACCEPT" and peer.kind == "ACCEPT":
        expected = dev.get("expect", {}) if dev and name in dev["cases"] else {}
        for key, want in expected.items():
            got = ours.value.get(key, {}).get("value")
            if got != want:
                faults.append(f"our decoder gives {key} = {got!r}, TOML 1.0.0 says {want!r}")
        d = difference(ours.value, peer.value)
        if d and not (dev or {}).get("values_differ"):
            faults.append(f"decoded values differ at {d}")
    return faults


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("toml2json")
    ap.add_argument("peer")
    ap.add_argument("--mutations", type=int, default=3000)
    ap.add_argument("--seed", type=int, default=20261231)
    ap.add_argument("--dump", help="write each faulty document into this folder")
    args = ap.parse_args()
    if not args.toml2json or not os.access(args.toml2json, os.X_OK):
        print(f"toml2json is not built ({args.toml2json!r}): skipped")
        return SKIPPED

    seeds = [doc for name, verdict, doc in corpus.CASES
             if verdict == corpus.VALID and name not in LOCAL_RULES
             and not any(name in d["cases"] for d in PEER_DEVIATIONS.values())]
    cases = corpus.CASES + generate(seeds, args.mutations, args.seed)

    def check(case):
        name, verdict, doc = case
        ours, peer = run(args.toml2json, doc, True), run(args.peer, doc, False)
        return case, ours, peer, judge(name, verdict, doc, ours, peer)

    workers = min(32, (os.cpu_count() or 2) * 2)
    with concurrent.futures.ThreadPoolExecutor(workers) as pool:
        results = list(pool.map(check, cases))

    tally = Tally()
    if args.dump:
        shutil.rmtree(args.dump, ignore_errors=True)
    for (name, verdict, doc), ours, peer, faults in results:
        tally.record(name, "; ".join(faults) or None, quiet=True)
        if not faults:
            continue
        print(f"FAULT {name}: document {doc[:400]!r}")
        for f in faults:
            print(f"  - {f}")
        if args.dump:
            os.makedirs(args.dump, exist_ok=True)
            with open(os.path.join(args.dump, name.replace("/", "_") + ".toml"), "wb") as out:
                out.write(doc)
    agree = sum(1 for _, o, p, _ in results if o.kind == p.kind)
    accepted = sum(1 for _, o, p, _ in results if o.kind == p.kind == "ACCEPT")
    print(f"documents: {len(corpus.CASES)} from the corpus, {len(cases) - len(corpus.CASES)} "
          f"mutations; same verdict on {agree}, both accepted {accepted}")
    return tally.report()


if __name__ == "__main__":
    sys.exit(main())
