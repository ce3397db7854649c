"""Pass/fail bookkeeping of the cross-check scripts that Debian's python3 runs: the suites' one
tally (tools/harness/tally.py). Call it as check(ok, what); report() gives the exit status."""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from harness.tally import Tally as Checks  # noqa: E402,F401
