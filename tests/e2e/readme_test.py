#!/usr/bin/env python3
"""Runs the README's commands as a user types them, in a scratch folder, and holds what they
print against what the README says:

  - every `$ ` line of its ```console blocks, whose output must be the lines below it (dates
    compared as dates);
  - the ```sh blocks of its "Quick start", in order, against the test broker: a stand-in for
    scripts/kafka (below) starts, names and stops a test broker instead of a Kafka node, and the
    producer's Ctrl-C is a SIGINT after a few seconds. The feed must log its start-up line, its
    successes and its termination line, and the read-back must print each success's partition,
    offset and value.

The stand-in's `kcat DIR -C ...` prints the messages that the test broker reports as stored (it
answers no fetch requests), in the `%p %o %s` form the README asks kcat for; `kcat DIR -P ...`
runs the real kcat against the test broker.

Usage: readme_test.py README BUILD_DIR TEST_BROKER
"""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile

DATE = re.compile(r"\b\d{4}-\d{2}-\d{2}\b")
STAMP = re.compile(r"^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} ")

# scripts/kafka for the quick start, over the test broker: start, bootstrap, kcat, stop.
KAFKA_STAND_IN = r"""#!/usr/bin/env bash
set -euo pipefail
case $1 in
  start)
    dir=$4
    [[ ! -e $dir || -z $(ls -A "$dir") ]] || { echo "scripts/kafka: $dir is not empty" >&2; exit 1; }
    mkdir -p "$dir"
    # The API versions of a 0.11 broker: those that kcat (librdkafka) then picks, the test
    # broker takes.
    setsid "$TEST_BROKER" --port 0 --auto-create --advertise 0:0:3 --advertise 1:0:5 \
      --advertise 3:0:4 --advertise 18:0:1 >"$dir/broker.out" 2>"$dir/broker.err" &
    echo $! >"$dir/pid"
    echo $! >>"$BROKER_PIDS"
    for _ in $(seq 100); do grep -q '^listening' "$dir/broker.out" && break; sleep 0.1; done
    echo "test broker node 1: $(sed -n 's/^listening //p' "$dir/broker.out") pid $(cat "$dir/pid")"
    ;;
  bootstrap) sed -n 's/^listening //p' "$2/broker.out" ;;
  kcat)
    dir=$2
    shift 2
    if [[ " $* " == *" -C "* ]]; then
      [[ " $* " == *" -f %p %o %s\n "* ]] || { echo "stand-in: -C only with -f '%p %o %s\n'" >&2; exit 2; }
      python3 -c '
import sys
for line in open(sys.argv[1]):
    f = line.rstrip("\n").split("\t")
    if f[0] == "stored":
        print(f[2], f[3], bytes.fromhex(f[6]).decode())
' "$dir/broker.out"
    else
      kcat -b "$(sed -n 's/^listening //p' "$dir/broker.out")" "$@"
    fi
    ;;
  stop) kill -TERM "$(cat "$2/pid")" 2>/dev/null || true ;;
  *) echo "scripts/kafka stand-in: no $1" >&2; exit 2 ;;
esac
"""

failures = []


def check(ok, what):
    print(("ok    " if ok else "FAIL  ") + what)
    if not ok:
        failures.append(what)
    return ok


def blocks(text, kind):
    return [m.group(1) for m in re.finditer(r"```" + kind + r"\n(.*?)```", text, re.S)]


def section(text, heading):
    start = text.index("\n## " + heading + "\n")
    end = text.find("\n## ", start + 1)
    return text[start:end if end >= 0 else len(text)]


def run(script, cwd, env):
    return subprocess.run(["bash", "-c", "exec 2>&1\n" + script], cwd=cwd, env=env,
                          capture_output=True, text=True, timeout=120).stdout


def console_blocks(readme, work, env):
    for block in blocks(readme, "console"):
        lines = block.rstrip("\n").split("\n")
        i = 0
        while i < len(lines):
            command = lines[i][2:]
            i += 1
            expected = []
            while i < len(lines) and not lines[i].startswith("$ "):
                expected.append(lines[i])
                i += 1
            got = run(command, work, env).rstrip("\n")
            same = DATE.sub("DATE", got) == DATE.sub("DATE", "\n".join(expected))
            check(same, f"$ {command}" + ("" if same else f"\n  printed:\n{got}"))


def quick_start(readme, work, env):
    scripts = os.path.join(work, "scripts")
    os.makedirs(scripts)
    with open(os.path.join(scripts, "kafka"), "w") as f:
        f.write(KAFKA_STAND_IN)
    os.chmod(os.path.join(scripts, "kafka"), 0o755)

    commands = blocks(section(readme, "Quick start"), "sh")
    script = "\n".join(commands).replace("/tmp/op-", work + "/op-")
    feed = '(cd %s/op-demo && exec "$op")' % work
    check(feed in script, "the demo feed runs the producer in its folder")
    script = script.replace(feed, '(cd %s/op-demo && exec timeout -s INT 4 "$op")' % work)
    # Where the read-back stands, read back once more after the order-lines feed.
    read_back = next(c for c in commands if " -C " in c).replace("/tmp/op-", work + "/op-")
    script = script.replace("rm -rf", "echo '--- again'\n" + read_back.strip() + "\nrm -rf", 1)
    out = run(script, work, env).split("\n")

    logged = [STAMP.sub("", line) for line in out if STAMP.match(line)]
    check(len(logged) > 0 and logged[0].startswith("启动订单生产者: brokers=[127.0.0.1:")
          and logged[0].endswith("], topic=demo, 发送间隔=200ms"), "the start-up line")
    sent = [re.match(r"发送成功: 分区=(\d+), 偏移量=(\d+), 数据=(.*)$", m) for m in logged]
    sent = [s.groups() for s in sent if s]
    check(len(sent) >= 5, f"{len(sent)} lines sent in 4 s at 200 ms")
    check(logged and logged[-1] == "接收到终止信号，关闭生产者...", "the termination line last")
    books = {"books": {"novel", "atlas", "cookbook"}, "coffee": {"espresso", "filter"}}
    fields = [value.split("\t") for _, _, value in sent]
    check(all(len(f) == 6 and f[1] in books.get(f[0], ()) and f[4] in "12345" and f[5] == "Y"
              for f in fields), "every line is of the demo vocabulary")

    after = out.index("--- again") if "--- again" in out else len(out)
    read = [tuple(line.split(" ", 2)) for line in out[:after] if re.match(r"^\d+ \d+ ", line)]
    check(sorted(read) == sorted(sent), "the read-back prints each success's partition, offset "
                                        "and value")
    again = [line for line in out[after + 1:] if re.match(r"^\d+ \d+ ", line)]
    check(len(again) == len(sent) + 1000, f"1000 more after the order-lines feed: {len(again)}")


def stop_brokers(pids_file, broker):
    """Ends the test brokers that the stand-in started and that still run (a run cut short)."""
    if not os.path.exists(pids_file):
        return
    for pid in open(pids_file).read().split():
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                if f.read().split(b"\0")[0] != broker.encode():
                    continue
            os.kill(int(pid), signal.SIGTERM)
        except (OSError, ValueError):
            pass


def main():
    readme_path, build, broker = sys.argv[1:4]
    with open(readme_path, encoding="utf-8") as f:
        readme = f.read()
    source = os.path.dirname(os.path.abspath(readme_path))
    env = {k: v for k, v in os.environ.items()
           if not k.startswith("KAFKA_") and k not in ("SEND_INTERVAL", "TZ", "TZDIR")}
    env["TEST_BROKER"] = broker
    with tempfile.TemporaryDirectory(prefix="order-producer-readme-") as work:
        os.symlink(build, os.path.join(work, "build"))
        shutil.copy(os.path.join(source, "config.toml.example"), work)
        console_blocks(readme, work, env)
        if shutil.which("kcat"):
            env["BROKER_PIDS"] = os.path.join(work, "broker-pids")
            try:
                quick_start(readme, work, env)
            finally:
                stop_brokers(env["BROKER_PIDS"], broker)
        else:
            print("skipped: the quick start (kcat not found)")
    print(f"{len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
