"""Pass/fail bookkeeping shared by the cross-check scripts that Debian's python3 runs."""


class Checks:
    """Counts checks; a failed one prints what it checked. Call it as check(ok, what)."""

    def __init__(self):
        self.passed = 0
        self.failed = 0

    def __call__(self, ok, what):
        if ok:
            self.passed += 1
        else:
            self.failed += 1
            print("FAIL:", what)

    def report(self):
        """Prints the counts; returns the exit status: 0 when nothing failed."""
        print(f"{self.passed} passed, {self.failed} failed")
        return 1 if self.failed else 0
