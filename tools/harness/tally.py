"""The pass/fail tally of a suite: single checks, or cases that fail with an exception, counted
alike and reported as one line, "N passed, M failed", whose exit status is 1 on a failure."""

import time


class Tally:
    """check(ok, what) counts one check and prints what a failed one checked (and, with
    `show_passes`, a passed one too); case(name, fn, *args) runs a case, which fails with one
    of `failures` (an exception type or tuple of them). report() prints the counts and returns
    the exit status."""

    def __init__(self, show_passes=False, failures=AssertionError):
        self.show_passes = show_passes
        self.failures = failures
        self.results = []  # (name, None or what failed)

    def __call__(self, ok, what):
        return self.check(ok, what)

    def check(self, ok, what):
        self.record(what, None if ok else what, quiet=ok and not self.show_passes)
        return ok

    def record(self, name, problem, quiet=False, took=None):
        """Counts `name` as passed (`problem` None) or failed with `problem`, and prints it."""
        self.results.append((name, problem))
        if quiet:
            return
        suffix = f" ({took:.1f}s)" if took is not None else ""
        if problem is None:
            print(f"PASS {name}{suffix}", flush=True)
        else:
            print(f"FAIL {problem}{suffix}", flush=True)

    def case(self, name, fn, *args):
        """Runs fn(*args) as the case `name`: it fails when fn raises one of `failures`, whose
        text says what failed; the next case still runs."""
        t0 = time.monotonic()
        try:
            result = fn(*args)
        except self.failures as e:
            self.record(name, str(e) or name, took=time.monotonic() - t0)
            return None
        self.record(name, None, took=time.monotonic() - t0)
        return result

    @property
    def failed(self):
        return [name for name, problem in self.results if problem is not None]

    def report(self):
        failed = len(self.failed)
        print(f"{len(self.results) - failed} passed, {failed} failed", flush=True)
        return 1 if failed else 0
