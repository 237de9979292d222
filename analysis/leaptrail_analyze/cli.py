"""The command line of leaptrail-analyze: its options, the reading of each
input it names, and what is written where."""

import argparse
import csv
import io
import os
import sys

from . import plots, tables, verdict
from .figures import Figures
from .readers import read_reports
from .readers.lab_values import Unfit, lab_number
from .runs import BadReportLine, InputError, Run


PROG = "leaptrail-analyze"
VERSION = "2.0"


USAGE_HINT = "usage: %s [OPTION ...] [FILE ...]; --help for the rest" % PROG


class _UsageParser(argparse.ArgumentParser):
    """A usage error in one line; --help and --version written to `out`
    (an _Output), so that a failed write ends as any other output's does."""

    out = None

    def error(self, message):
        # one line: the fault, then where the rest is
        sys.stderr.write("%s: %s (%s)\n" % (PROG, message, USAGE_HINT))
        sys.exit(2)

    def print_help(self, file=None):
        if self.out is None:
            return super().print_help(file)
        self.print_text(self.format_help())

    def print_text(self, text):
        self.out.write(text)
        self.out.flush()


class _VersionAction(argparse.Action):
    """--version: the version, written as --help is, and exit."""

    def __init__(self, option_strings, dest, **kwargs):
        super().__init__(option_strings, dest, nargs=0,
                         default=argparse.SUPPRESS, **kwargs)

    def __call__(self, parser, namespace, values, option_string=None):
        parser.print_text("%s %s\n" % (PROG, VERSION))
        parser.exit()


HELP_EPILOG = """\
columns, for each report line and hash:
  tours       n, keys hashed so far (KT_DumpCounter, its lost digits
              restored past 9,999,999,999)
  max c       deepest count: keys in the fullest slot
  slots@c     slots holding c keys, as measured
  ideal@c     expected slots holding exactly c for an ideal hash
  P(max>=c)   probability that an ideal hash's deepest slot holds c or more
              keys after n keys; shown as 1-x when it is close to 1
  E[max]      an ideal hash's expected deepest count
  free        empty slots, as measured (HASHfreeSLOTS)
  ideal free  m (1-1/m)^n, the expected empty slots
  dev(sd)     (free - ideal free) / sd with the exact variance; where few
              slots are free, the normal deviate of the Poisson law's tail

After the table of Leaptrail's report lines, a summary per hash: the worst
look of the free slots and of the deepest count, how often an ideal hash's
worst look over the same looks is as bad, and the verdict at --level.

After the table of leaptrail-lab's CSV, JSON or report lines, no summary:
the verdict lines the lab wrote, as it wrote them (its own correction over
its looks, at its own level), or a line saying they are missing when the
input ends before them; then its verdicts across seeds and its speeds, in
its words, and a line saying so if its JSON is cut short after them;
--level, --runs and --seed do not apply.

Input: Leaptrail's standard output, or leaptrail-lab's CSV, JSON or report
lines (its --format report, the table's bits taken from its # lines).
Report lines that are not Leaptrail's own and do not state their table size
need --bits.  Two runs in one input (a second banner, a counter that goes
back) are an error; name each run's file on the command line instead.

exit status: 0 on success (also when the input closes); 130 after Ctrl-C
(the summary and the plot of what was read are still written); 2 for a
usage error, an input with no report line, a bad or cut short report line,
a number of the lab's out of its range (a p outside 0 to 1, a count beyond
64 bits, NaN), an input past the limits (a CSV field over 128 KiB, JSON
nested more than 64 deep), two runs in one input, or a plot that cannot be
written; 74 when standard output cannot be written (--help too).
"""


class _LevelAction(argparse.Action):
    """--level, in the range of the lab's own level; out of it, a usage
    error in this command's words."""

    def __call__(self, parser, namespace, values, option_string=None):
        try:
            setattr(namespace, self.dest,
                    lab_number(values, "level", "--level"))
        except Unfit as e:
            parser.error(str(e))


def _runs(text):
    try:
        value = int(text)
    except ValueError:
        value = 0
    if value < 100:
        raise argparse.ArgumentTypeError(
            "runs must be a whole number of at least 100: %r" % text)
    return value


def _bits(text):
    try:
        value = int(text)
    except ValueError:
        value = 0
    if not 1 <= value <= 62:
        raise argparse.ArgumentTypeError(
            "bits must be a whole number from 1 to 62: %r" % text)
    return value


def _seed(text):
    try:
        value = int(text)
    except ValueError:
        value = -1
    if value < 0:
        raise argparse.ArgumentTypeError(
            "seed must be a whole number, 0 or more: %r" % text)
    return value


def build_parser():
    parser = _UsageParser(
        prog=PROG,
        description="Read Leaptrail's output (or leaptrail-lab's CSV or "
                    "JSON) and set each hash's reports beside the figures "
                    "of an ideal random hash, then judge each hash over "
                    "all its reports; a lab run keeps the verdict the lab "
                    "wrote.",
        epilog=HELP_EPILOG,
        formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("files", nargs="*", metavar="FILE",
                        help="a run's output, each its own run (default: "
                             "standard input, also with '-')")
    parser.add_argument("--csv", action="store_true",
                        help="print CSV with a header instead of the table "
                             "(the summary follows as # lines)")
    parser.add_argument("--plot", metavar="OUT.png|OUT.pdf|OUT.svg",
                        help="also draw -log2 p of each figure against "
                             "tours: of a lab run's figures, a panel per "
                             "hash; else of the free slots and the deepest "
                             "count")
    parser.add_argument("--level", action=_LevelAction,
                        default=verdict.DEFAULT_LEVEL,
                        help="the verdict's level, for Leaptrail's own output "
                             "(default: 0.01)")
    parser.add_argument("--runs", type=_runs, default=verdict.DEFAULT_RUNS,
                        help="simulated ideal hashes behind the free-slot "
                             "correction (default: 10000)")
    parser.add_argument("--seed", type=_seed, default=verdict.DEFAULT_SEED,
                        help="seed of that simulation (default: 1)")
    parser.add_argument("--bits", type=_bits, default=None, metavar="B",
                        help="the table has 2^B slots, for report lines "
                             "that do not say (leaptrail-lab's report "
                             "lines without their # lines); an input that "
                             "says otherwise is an error")
    parser.add_argument("--version", action=_VersionAction,
                        help="show program's version number and exit")
    return parser


def _error(message):
    sys.stderr.write("%s: %s\n" % (PROG, message))


# Exit status when standard output cannot be written (EX_IOERR).
OUTPUT_FAILED = 74


class OutputError(Exception):
    """Standard output refused a write (full disk, closed, I/O error)."""


class _Output:
    """Standard output, whose write errors become OutputError, all but a
    reader that went away (BrokenPipeError), which ends the run quietly."""

    def __init__(self, stream):
        self.stream = stream

    def _call(self, method, *args):
        if self.stream is None:
            raise OutputError("it is closed")
        try:
            return getattr(self.stream, method)(*args)
        except BrokenPipeError:
            raise
        except OSError as e:
            raise OutputError(e.strerror or str(e)) from None
        except ValueError as e:  # written after it was closed
            raise OutputError(str(e)) from None

    def write(self, text):
        return self._call("write", text)

    def flush(self):
        return self._call("flush")


def _open(name, stdin):
    if name == "-":
        raw = stdin if stdin is not None else sys.stdin.buffer
        return io.TextIOWrapper(raw, encoding="utf-8", errors="replace",
                                newline=None)
    return open(name, encoding="utf-8", errors="replace")


def _reason(e):
    """The words of an error, from the OSError behind it if there is one
    (matplotlib's PDF writer, for one, fails on its own after a refused
    write)."""
    seen = e
    while seen is not None:
        if isinstance(seen, OSError) and seen.strerror:
            return seen.strerror
        seen = seen.__cause__ or seen.__context__
    return str(e) or type(e).__name__


def main(argv=None, stdin=None, stdout=None):
    target = stdout if stdout is not None else sys.stdout
    out = _Output(target)
    parser = build_parser()
    parser.out = out
    try:
        args = parser.parse_args(argv)
    except OutputError as e:  # --help or --version
        _standard_output_failed(str(e))
        return OUTPUT_FAILED
    if target is None:
        _standard_output_failed("it is closed")
        return OUTPUT_FAILED
    names = args.files or ["-"]

    plt = None
    if args.plot is not None:
        problem = plots.check_plot_path(args.plot)
        if problem:
            _error(problem)
            return 2
        try:
            plt = plots.load_pyplot()
        except ImportError:
            _error("--plot needs matplotlib: "
                   "apt-get install python3-matplotlib")
            return 2

    status = 0
    interrupted = False
    output_failed = None
    plotted = []
    for name in names:
        run = Run("standard input" if name == "-" else name)
        rows = []
        problem = None
        try:
            if len(names) > 1:
                out.write("%s%s\n" % ("# " if args.csv else "== ", run.name))
            try:
                stream = _open(name, stdin)
            except OSError as e:
                _error("cannot read %s: %s" % (name, e.strerror or e))
                status = 2
                continue
            writer = (csv.writer(out, lineterminator="\n") if args.csv
                      else None)

            def emit(report):
                figures = Figures(report)
                rows.append(figures)
                if len(rows) == 1:
                    # plotted even if standard output fails from here on
                    plotted.append((run, rows))
                    if writer:
                        writer.writerow(tables.CSV_HEADER)
                    else:
                        out.write(tables.table_header() + "\n")
                if writer:
                    writer.writerow(tables.csv_row(figures))
                else:
                    out.write(tables.table_line(figures) + "\n")
                out.flush()  # a live run piped in shows each report

            try:
                with stream:
                    read_reports(stream, emit, bits=args.bits, run=run)
            except BadReportLine as e:
                problem = "%s %s" % (run.name, e)
            except InputError as e:
                problem = "%s: %s" % (run.name, e)
            except KeyboardInterrupt:
                interrupted = True
            except (OSError, ValueError) as e:
                if isinstance(e, OutputError):
                    raise
                problem = "cannot read %s: %s" % (run.name, _reason(e))
            if rows:
                if run.lab:
                    lines = (verdict.lab_verdict_lines(run, problem is not None
                                               or interrupted)
                             + run.across_seeds + run.speeds
                             + verdict.lab_cut_lines(run))
                else:
                    try:
                        summaries = verdict.summarize(rows, args.level, args.runs,
                                              args.seed)
                    except KeyboardInterrupt:
                        return 130
                    lines = verdict.summary_lines(summaries, args.runs, args.seed)
                prefix = "# " if args.csv else ""
                out.write("\n" if not args.csv else "")
                for line in lines:
                    out.write(prefix + line + "\n")
                out.flush()
        except OutputError as e:
            output_failed = str(e)
        if problem:
            _error(problem)
            status = 2
        if interrupted or output_failed:
            break

    if output_failed:
        _standard_output_failed(output_failed)
    if plt is not None and plotted:
        try:
            plots.draw_plot(plt, plotted, args.plot, args.level)
        except Exception as e:  # any failure of the writer is the file's
            _error("cannot write plot %r: %s" % (args.plot, _reason(e)))
            status = 2
    if interrupted:
        return 130
    return OUTPUT_FAILED if output_failed else status


def _standard_output_failed(reason):
    """Say that standard output failed, in one line, and send nothing
    more to it."""
    _error("cannot write standard output: %s" % reason)
    _quiet_standard_output()


def _quiet_standard_output():
    """Standard output failed: nothing more goes to it, not even the
    interpreter's last flush."""
    try:
        sys.stdout = open(os.devnull, "w")
    except OSError:
        pass


def run(argv=None):
    """Entry point for the command: quiet on a closed pipe or Ctrl-C."""
    try:
        return main(argv)
    except BrokenPipeError:
        # The reader went away (e.g. `| head`); nothing more to say.
        _quiet_standard_output()
        return 0
    except KeyboardInterrupt:
        return 130
