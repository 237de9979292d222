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
              slots are free, the normal deviate of the exact law's mid-p
              tail

After the table of Leaptrail's report lines, a summary per hash: the worst
look of the free slots and of the deepest count, and the verdict at --level
by leaptrail-lab's own judging of those two figures and its correction over
every look (a weighted Bonferroni), with the p of the deciding figure so
corrected; then the leaptrail-lab command that judges the same tours on
every figure of the lab's (the two alone cannot see a linear hash).
--runs and --seed no longer change anything.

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


def _checked(convert):
    """The action of an option whose value convert(text) gives, or refuses
    with a ValueError (or the lab's Unfit) in the words of the usage error
    that follows."""

    class Checked(argparse.Action):
        def __call__(self, parser, namespace, values, option_string=None):
            try:
                value = convert(values)
            except (ValueError, Unfit) as e:
                parser.error(str(e))
            setattr(namespace, self.dest, value)

    return Checked


def _whole_number(option, low, high, range_words):
    """convert of a whole-number option from low to high (None: no bound),
    refused as argparse words a bad value of its own: the option, then its
    name, then the range in range_words."""

    def convert(text):
        try:
            value = int(text)
        except ValueError:
            value = None
        if value is None or value < low or (high is not None
                                            and value > high):
            raise ValueError("argument %s: %s must be a whole number%s: %r"
                             % (option, option.lstrip("-"), range_words,
                                text))
        return value

    return convert


# --level in the range of the lab's own level, in the words of the lab's
# numbers; the others whole numbers.
_LEVEL = _checked(lambda text: lab_number(text, "level", "--level"))
# --runs and --seed change nothing: accepted, in their ranges, for the
# scripts that give them.
DEFAULT_RUNS = 10_000
DEFAULT_SEED = 1
_RUNS = _checked(_whole_number("--runs", 100, None, " of at least 100"))
_SEED = _checked(_whole_number("--seed", 0, None, ", 0 or more"))
_BITS = _checked(_whole_number("--bits", 1, 62, " from 1 to 62"))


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
    parser.add_argument("--level", action=_LEVEL,
                        default=verdict.DEFAULT_LEVEL,
                        help="the verdict's level, for Leaptrail's own output "
                             "(default: 0.01)")
    parser.add_argument("--runs", action=_RUNS, default=DEFAULT_RUNS,
                        help="no longer changes anything; accepted, a whole "
                             "number of at least 100, for the scripts that "
                             "give it")
    parser.add_argument("--seed", action=_SEED, default=DEFAULT_SEED,
                        help="no longer changes anything; accepted, a whole "
                             "number, 0 or more, as --runs")
    parser.add_argument("--bits", action=_BITS, default=None, metavar="B",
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
    plt = None
    if args.plot is not None:
        plt = _pyplot(args.plot)
        if plt is None:
            return 2
    reading = _Reading(args, out, stdin)
    try:
        reading.read_all(args.files or ["-"])
    except _Abandoned:
        return 130
    if reading.output_failed:
        _standard_output_failed(reading.output_failed)
    if plt is not None and reading.plotted:
        try:
            plots.draw_plot(plt, reading.plotted, args.plot, args.level)
        except Exception as e:  # any failure of the writer is the file's
            _error("cannot write plot %r: %s" % (args.plot, _reason(e)))
            reading.status = 2
    if reading.interrupted:
        return 130
    return OUTPUT_FAILED if reading.output_failed else reading.status


def _pyplot(path):
    """matplotlib's pyplot for --plot `path`, or None once it has said why
    there is none: refused before a long run has been read."""
    problem = plots.check_plot_path(path)
    if problem:
        _error(problem)
        return None
    try:
        return plots.load_pyplot()
    except ImportError:
        _error("--plot needs matplotlib: apt-get install python3-matplotlib")
        return None


class _Abandoned(Exception):
    """Ctrl-C while a summary was worked out: nothing more is written."""


class _Reading:
    """The inputs read one after another, each into its table or CSV and
    its closing lines; what comes of them: the exit status so far, whether
    Ctrl-C or a failed standard output stopped them, and each run's rows
    for the plot."""

    def __init__(self, args, out, stdin):
        self.args = args
        self.out = out
        self.stdin = stdin
        self.status = 0
        self.interrupted = False
        self.output_failed = None
        self.plotted = []

    def read_all(self, names):
        for name in names:
            self.read_one(name, len(names) > 1)
            if self.interrupted or self.output_failed:
                break

    def read_one(self, name, many):
        """One input: a head line where there are several, its rows as they
        are read, then its verdict or summary."""
        run = Run("standard input" if name == "-" else name)
        rows = []
        problem = None
        try:
            if many:
                self.out.write("%s%s\n" % ("# " if self.args.csv else "== ",
                                           run.name))
            try:
                stream = _open(name, self.stdin)
            except OSError as e:
                _error("cannot read %s: %s" % (name, e.strerror or e))
                self.status = 2
                return
            problem = self._read(stream, run, rows)
            if rows:
                self._write_closing(self._closing_lines(
                    run, rows, problem is not None or self.interrupted))
        except OutputError as e:
            self.output_failed = str(e)
        if problem:
            _error(problem)
            self.status = 2

    def _read(self, stream, run, rows):
        """Read `stream` into `rows`, writing each row as it comes; the
        problem that ended it early, in an error's words, or None."""
        out = self.out
        writer = (csv.writer(out, lineterminator="\n") if self.args.csv
                  else None)

        def emit(report):
            figures = Figures(report)
            rows.append(figures)
            if len(rows) == 1:
                # plotted even if standard output fails from here on
                self.plotted.append((run, rows))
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
                read_reports(stream, emit, bits=self.args.bits, run=run)
        except BadReportLine as e:
            return "%s %s" % (run.name, e)
        except InputError as e:
            return "%s: %s" % (run.name, e)
        except KeyboardInterrupt:
            self.interrupted = True
        except (OSError, ValueError) as e:
            if isinstance(e, OutputError):
                raise
            return "cannot read %s: %s" % (run.name, _reason(e))
        return None

    def _closing_lines(self, run, rows, stopped):
        """A lab run's own verdict and what follows it, else this command's
        summary of each hash; `stopped` if reading ended early."""
        if run.lab:
            return (verdict.lab_verdict_lines(run, stopped)
                    + run.across_seeds + run.speeds
                    + verdict.lab_cut_lines(run))
        try:
            summaries = verdict.summarize(rows, self.args.level)
        except KeyboardInterrupt:
            raise _Abandoned() from None
        return verdict.summary_lines(summaries)

    def _write_closing(self, lines):
        """After the table a blank line and the lines; after CSV, # lines."""
        prefix = "# " if self.args.csv else ""
        self.out.write("\n" if not self.args.csv else "")
        for line in lines:
            self.out.write(prefix + line + "\n")
        self.out.flush()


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
    """The command itself, as the script starts it: quiet on a closed pipe
    or Ctrl-C."""
    try:
        return main(argv)
    except BrokenPipeError:
        # The reader went away (e.g. `| head`); nothing more to say.
        _quiet_standard_output()
        return 0
    except KeyboardInterrupt:
        return 130
