"""python3 tools/harness/kafka ARGS... (what scripts/kafka runs), or python3 -m harness.kafka with
tools/ on the module path."""

import os
import sys

if not __package__:
    # Run as a folder: the package's parent (tools/) goes on the path in place of the folder.
    sys.path[0] = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from harness.kafka.command_line import main  # noqa: E402

sys.exit(main(sys.argv[1:]))
