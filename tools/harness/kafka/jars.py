"""The jars of each release, copied by Maven into the cache: CACHE/kafka-RELEASE/libs, a
finished copy marked by CACHE/kafka-RELEASE/complete.

The releases not cached yet are fetched together, by one Maven run that resolves them in
parallel. One fetch at a time runs on a cache (a lock), so that two callers never copy the same
release at once; one that waited finds what the other fetched.
"""

import fcntl
import os
import shutil
import subprocess
import sys

from . import pom, releases, settings
from .errors import LauncherError


def libs_folder(release, cache=None):
    return os.path.join(cache or settings.cache_root(), f"kafka-{release}", "libs")


def _complete(cache, release):
    return os.path.isfile(os.path.join(cache, f"kafka-{release}", "complete"))


def fetch(names):
    """The libs folder of each line named (as releases.resolve reads a name), fetching the
    ones not cached yet."""
    wanted = [releases.resolve(n).release for n in names]
    cache = settings.cache_root()
    if any(not _complete(cache, r) for r in wanted):
        if not shutil.which("mvn"):
            raise LauncherError("mvn is missing (scripts/setup installs it)")
        os.makedirs(cache, exist_ok=True)
        with open(os.path.join(cache, "fetch.lock"), "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            cold = [r for r in dict.fromkeys(wanted) if not _complete(cache, r)]
            if cold:
                _fetch_now(cache, cold)
    return [libs_folder(r, cache) for r in wanted]


def _fetch_now(cache, cold):
    """One Maven reactor with a module per release, the modules built in parallel."""
    for release in cold:
        folder = os.path.join(cache, f"kafka-{release}")
        os.makedirs(folder, exist_ok=True)
        for old in ("libs", "libs.partial"):
            shutil.rmtree(os.path.join(folder, old), ignore_errors=True)
        with open(os.path.join(folder, "pom.xml"), "w") as f:
            f.write(pom.release_pom(release))
    reactor = os.path.join(cache, "reactor")
    os.makedirs(reactor, exist_ok=True)
    with open(os.path.join(reactor, "pom.xml"), "w") as f:
        f.write(pom.reactor_pom([f"../kafka-{r}" for r in cold]))
    named = " ".join(cold)
    print(f"scripts/kafka: fetching Apache Kafka {named} through Maven into {cache}",
          file=sys.stderr, flush=True)
    log = os.path.join(reactor, "mvn.log")
    with open(log, "wb") as out:
        status = subprocess.call(["mvn", "-B", "-T", str(len(cold)), "-f",
                                  os.path.join(reactor, "pom.xml"),
                                  "dependency:copy-dependencies"],
                                 stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)
    if status != 0:
        with open(log, errors="replace") as f:
            sys.stderr.write("".join(f.readlines()[-30:]))
        raise LauncherError(f"Maven could not fetch Apache Kafka {named} (log: {log})")
    for release in cold:
        folder = os.path.join(cache, f"kafka-{release}")
        partial = os.path.join(folder, "libs.partial")
        if not os.path.isfile(os.path.join(partial, releases.broker_jar(release))):
            raise LauncherError(f"Maven gave no {releases.broker_jar(release)}")
        os.rename(partial, os.path.join(folder, "libs"))
        open(os.path.join(folder, "complete"), "w").close()
