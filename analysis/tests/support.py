"""Shared paths and helpers for the leaptrail-analyze tests."""

import os
import subprocess
import sys

sys.dont_write_bytecode = True

TESTS = os.path.dirname(os.path.abspath(__file__))
ANALYSIS = os.path.dirname(TESTS)
SCRIPT = os.path.join(ANALYSIS, "leaptrail-analyze")
MODULE = os.path.join(ANALYSIS, "leaptrail_analyze.py")
MODULES = [MODULE, os.path.join(ANALYSIS, "leaptrail_looks.py")]

if ANALYSIS not in sys.path:
    sys.path.insert(0, ANALYSIS)


def fixture(name):
    return os.path.join(TESTS, name)


def read_fixture(name):
    with open(fixture(name), encoding="utf-8") as f:
        return f.read()


# The four report lines of a real run, also kept in four_reports.txt.
REAL_LINES = read_fixture("four_reports.txt").splitlines()


def run_script(args, stdin_text=None, script=SCRIPT, timeout=120):
    """Run the command as a user would: through its own shebang."""
    env = dict(os.environ, PYTHONDONTWRITEBYTECODE="1")
    return subprocess.run(
        [script] + list(args), input=stdin_text, capture_output=True,
        text=True, timeout=timeout, env=env)


def table_rows(stdout):
    """Split the printed table (up to the blank line before the summary)
    into its header and rows of cells."""
    lines = []
    for line in stdout.splitlines():
        if not line.strip():
            break
        lines.append(line)
    split = [line.split("  ") for line in lines]
    cells = [[c.strip() for c in row if c.strip()] for row in split]
    return cells[0], cells[1:]


def csv_records(stdout):
    """The CSV rows of the output, without the # lines of the summary."""
    import csv
    import io
    lines = [line for line in stdout.splitlines() if not line.startswith("#")]
    return list(csv.reader(io.StringIO("\n".join(lines))))


def summary_part(stdout):
    """The summary after the table."""
    return stdout.split("\n\n", 1)[1] if "\n\n" in stdout else ""
