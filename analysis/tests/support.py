"""Shared paths and helpers for the leaptrail-analyze tests."""

import os
import subprocess
import sys
import unittest

sys.dont_write_bytecode = True

TESTS = os.path.dirname(os.path.abspath(__file__))
ANALYSIS = os.path.dirname(TESTS)
SCRIPT = os.path.join(ANALYSIS, "leaptrail-analyze")
PACKAGE = os.path.join(ANALYSIS, "leaptrail_analyze")

if ANALYSIS not in sys.path:
    sys.path.insert(0, ANALYSIS)


try:
    import matplotlib  # noqa: F401
    HAVE_MATPLOTLIB = True
except ImportError:
    HAVE_MATPLOTLIB = False
needs_matplotlib = unittest.skipUnless(
    HAVE_MATPLOTLIB, "--plot needs matplotlib, which is not installed here "
    "(apt-get install python3-matplotlib)")


def fixture(name):
    return os.path.join(TESTS, name)


def read_fixture(name):
    with open(fixture(name), encoding="utf-8") as f:
        return f.read()


# The four report lines of a real run, also kept in four_reports.txt.
REAL_LINES = read_fixture("four_reports.txt").splitlines()


def run_script(args, stdin_text=None, script=SCRIPT, timeout=120,
               own_path=False):
    """Run the command as a user would: through its own shebang; with
    own_path, without PYTHONPATH, so that it finds leaptrail_stats alone."""
    env = dict(os.environ, PYTHONDONTWRITEBYTECODE="1")
    if own_path:
        env.pop("PYTHONPATH", None)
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


# ---------------------------------------------------------------------------
# Figures of ideal and biased hashes.
# ---------------------------------------------------------------------------

def throw_keys(runs, m, step, looks, seed, weights=None):
    """Free slots, deepest count and the slots holding it of `runs` hashes
    at each of `looks` looks `step` keys apart, by throwing every key into
    a table of m slots: uniformly (an ideal hash) or with the given slot
    probabilities.  Returns three arrays indexed [look, run]."""
    import numpy as np
    rng = np.random.default_rng(seed)
    counts = np.zeros(runs * m, dtype=np.int32)
    offsets = (np.arange(runs) * m)[:, None]
    free = np.empty((looks, runs), dtype=np.int64)
    deepest = np.empty((looks, runs), dtype=np.int64)
    at_deepest = np.empty((looks, runs), dtype=np.int64)
    for i in range(looks):
        if weights is None:
            keys = rng.integers(0, m, size=(runs, step))
        else:
            keys = rng.choice(m, size=(runs, step), p=weights)
        counts += np.bincount((keys + offsets).ravel(),
                              minlength=runs * m).astype(np.int32)
        table = counts.reshape(runs, m)
        free[i] = (table == 0).sum(axis=1)
        deepest[i] = table.max(axis=1)
        at_deepest[i] = (table == deepest[i][:, None]).sum(axis=1)
    return free, deepest, at_deepest


def ideal_figures(tours, m, seed):
    """(free, deepest count, slots at it) of one ideal hash at each look,
    for tables too large to throw the keys: the counts of m independent
    slots, each raised by Binomial(d, 1/m) between looks."""
    import numpy as np
    from scipy import stats
    rng = np.random.default_rng(seed + 1)
    profile = np.array([m], dtype=np.int64)  # slots holding 0, 1, 2, ...
    before = 0
    out = []
    for n in tours:
        d, before = n - before, n
        reach = int(d / m) + 2
        while stats.binom.sf(reach - 1, d, 1.0 / m) > 1e-20:
            reach += 1
        pmf = stats.binom.pmf(np.arange(reach), d, 1.0 / m)
        moved = rng.multinomial(profile, pmf / pmf.sum())
        grown = np.zeros(len(profile) + reach, dtype=np.int64)
        for r in range(reach):
            grown[r:r + len(profile)] += moved[:, r]
        profile = np.trim_zeros(grown, "b")
        out.append((int(profile[0]), len(profile) - 1, int(profile[-1])))
    return out


def field(n, width):
    """n as Leaptrail prints it: zero-padded, comma-grouped, its last
    `width` characters."""
    return format(n, "026,")[-width:]


def report_line(label, tours, at_max, deepest, free):
    return ("%s: KT_DumpCounter = %s; %s x MAXcollisionsAtSomeSlots = %s; "
            "HASHfreeSLOTS = %s" % (label.ljust(13), field(tours, 13),
                                    field(at_max, 11), field(deepest, 7),
                                    field(free, 13)))


def leaptrail_output(tours, per_hash, limit=0):
    """Leaptrail's output for the given looks: per_hash maps each label to
    its (free, deepest, slots at it) at every look."""
    lines = ["Leaptrail_z8uded_Velmora, subrevision A",
             "Purpose: figures drawn from the ideal law, not a real run",
             "KT to be hashed = %s" % field(limit, 13),
             "HashSizeInBits = 27", "ReportAtEvery = 1,000,000"]
    for i, n in enumerate(tours):
        for label, figures in per_hash.items():
            free, deepest, at_max = figures[i]
            lines.append(report_line(label, n, at_max, deepest, free))
    return "\n".join(lines) + "\n"


def within(seconds, function, *args):
    """function(*args), worked out in a child process so that a hang fails
    the test after `seconds` instead of stalling the whole suite."""
    import multiprocessing
    context = multiprocessing.get_context("fork")
    receive, send = context.Pipe(duplex=False)

    def work():
        try:
            send.send((True, function(*args)))
        except BaseException as e:  # handed to the test, which fails on it
            send.send((False, "%s: %s" % (type(e).__name__, e)))

    child = context.Process(target=work)
    child.start()
    try:
        if not receive.poll(seconds):
            raise AssertionError("%s%r did not return within %d s"
                                 % (function.__name__, args, seconds))
        done, value = receive.recv()
    finally:
        child.kill()
        child.join()
    if not done:
        raise AssertionError("%s%r raised %s" % (function.__name__, args,
                                                 value))
    return value
