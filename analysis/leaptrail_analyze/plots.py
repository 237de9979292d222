"""The plot: -log2 p of each figure against tours, a panel per hash of a
lab run's figures, else this command's own two figures of every hash."""

import math
import os

import leaptrail_stats as stats

from .text import group
from .verdict import DEFAULT_LEVEL


PLOT_WIDTH_IN = 10.0
PLOT_HEIGHT_IN = 7.0
PLOT_DPI = 100
PLOT_FORMATS = (".png", ".pdf", ".svg")


# Past this many looks per line, markers only hide the line.
MARKERS_UP_TO = 60


def check_plot_path(path):
    """Refuse a plot path early, before a long run has been read."""
    ext = os.path.splitext(path)[1].lower()
    if ext not in PLOT_FORMATS:
        return "plot file must end in .png, .pdf or .svg: %r" % path
    if os.path.isdir(path):
        return "cannot write plot %r: it is a directory" % path
    parent = os.path.dirname(os.path.abspath(path))
    if not os.path.isdir(parent):
        return "cannot write plot %r: no directory %r" % (path, parent)
    return None


def load_pyplot():
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    return plt


def tours_label(x, _=None):
    """Tick label for a number of tours: 2.5 billion, 300 million, 20,000."""
    if x < 0:
        return ""
    for size, word in ((1e9, "billion"), (1e6, "million")):
        if x >= size:
            return "%s %s" % (("%.3f" % (x / size)).rstrip("0").rstrip("."),
                              word)
    return group(x)


_LN2 = math.log(2.0)


def minus_log2(log_p):
    """-log2 p from the natural log of p, 0 for p = 1."""
    return 0.0 if log_p >= 0.0 else -log_p / _LN2


def _finite_or_cap(values):
    """An impossible figure (p = 0 exactly) has no -log2 p: it is drawn at
    twice the largest finite one shown (1,024 at least), the top of its
    panel."""
    finite = [abs(v) for v in values if math.isfinite(v)]
    cap = max([1024.0] + [2.0 * v for v in finite])
    return [v if math.isfinite(v) else math.copysign(cap, v) for v in values]


def _levels(runs, level):
    """The levels to mark: a lab run's own (from its provenance), else the
    --level of the command."""
    out = set()
    for run, _ in runs:
        lab_level = run.settings.get("level")
        try:
            out.add(float(lab_level) if lab_level is not None else level)
        except ValueError:
            out.add(level)
    return sorted(out)


def figure_bits(f):
    """What the plot draws for one row: the free slots' -log2 p, signed
    as their deviation (+ more free slots than the ideal's), and the
    deepest count's -log2 P(max >= c)."""
    return (math.copysign(minus_log2(f.log_free_p),
                          f.report.free - f.ideal_free),
            minus_log2(f.log_p_max_at_least))


def draw_plot(plt, runs, path, level=DEFAULT_LEVEL):
    """Draw the figure of build_figure and write it to `path`."""
    fig = build_figure(plt, runs, level)
    try:
        fig.savefig(path, dpi=PLOT_DPI)
    finally:
        plt.close(fig)


# The lab's figures in the order it judges them, from its own list, then
# the two this command works out for report lines without them: each keeps
# its colour from one plot to the next.
LAB_FIGURE_ORDER = tuple(f["name"] for f in stats.figures())
OWN_FREE, OWN_DEEPEST = "free slots", "deepest count, P(max >= c)"
_MARKERS = "os^vDPX*<>phd"
# A panel per hash: its size, and the grid's columns at most.
PANEL_WIDTH_IN, PANEL_HEIGHT_IN = 3.4, 2.5


def lab_panels(runs):
    """(title, {figure: (tours, -log2 p)}) for each hash of each run: the
    lab's figures where its reports carry them, else this command's own
    two of its report lines, and the second reading's figures at their looks.
    A figure that does not apply at a look is NaN there."""
    panels = []
    for run, rows in runs:
        lab = run.lab_looks()
        by_hash = {}
        for f in rows:
            by_hash.setdefault(f.report.label, []).append(f)
        for label in list(by_hash) + [h for h in lab if h not in by_hash]:
            series = {}

            def add(name, tours, bits):
                xs, ys = series.setdefault(name, ([], []))
                xs.append(tours)
                ys.append(bits)

            own = by_hash.get(label, [])
            if not any(f.report.figures for f in own):
                for f in own:
                    add(OWN_FREE, f.report.tours, minus_log2(f.log_free_p))
                    add(OWN_DEEPEST, f.report.tours,
                        minus_log2(f.log_p_max_at_least))
            for tours, figures in lab.get(label, {}).items():
                for name, figure in figures.items():
                    add(name, tours, figure.bits())
            title = label if len(runs) == 1 else "%s: %s" % (run.name, label)
            panels.append((title, series))
    return panels


def _figure_styles(names):
    """A colour and marker for each figure, by its place among every
    figure the lab knows: the first ten in tab20's dark shades, the next
    in its light ones; past twenty the line is dotted."""
    import matplotlib
    colours = matplotlib.colormaps["tab20"]
    known = list(LAB_FIGURE_ORDER) + [OWN_FREE, OWN_DEEPEST]
    known += sorted(n for n in names if n not in known)
    styles = {}
    for name in names:
        i = known.index(name)
        shade = 2 * (i % 10) + (i // 10) % 2
        styles[name] = {"color": colours(shade),
                        "marker": _MARKERS[i % len(_MARKERS)],
                        "linestyle": "-" if i < 20 else ":"}
    return styles


def _tours_locator(LogLocator, decades):
    """Ticks of a log tours axis that a small panel can label: within a
    decade 1, 2, 3 and 5 of it, over two 1 and 3, else the powers of ten,
    five at most."""
    if decades < 1.0:
        return LogLocator(base=10, subs=(1.0, 2.0, 3.0, 5.0))
    if decades < 2.0:
        return LogLocator(base=10, subs=(1.0, 3.0))
    return LogLocator(base=10, subs=(1.0,), numticks=5)


def _bits_label(v, _=None):
    """Tick label of -log2 p: plain up to 10,000, a power of ten beyond."""
    if v >= 1e5:
        power = round(math.log10(v))
        if math.isclose(v, 10.0 ** power):
            return "$10^{%d}$" % power
    return "%g" % v


def _capped(values, cap):
    """A p of 0 (an infinite -log2 p) drawn at the top; a gap stays one."""
    return [cap if v == math.inf else v for v in values]


def _heading(runs):
    """Whose hashes a plot shows, the table sizes as its title gives them,
    and the runs' titles."""
    sizes = sorted({f.m for _, rows in runs for f in rows})
    labs = {run.lab for run, _ in runs}
    maker = ("Leaptrail hashes" if labs == {False} else
             "leaptrail-lab's hashes" if labs == {True} else "Hashes")
    return (maker, " / ".join(group(m) for m in sizes),
            "; ".join(run.title() for run, _ in runs))


def build_lab_figure(plt, runs, level=DEFAULT_LEVEL):
    """-log2 p of every figure of every hash against tours: a small panel
    per hash (twenty stay legible on one page), a line per figure in the
    same colour in every panel and one legend for all, tours on a log
    scale and -log2 p linear up to 1 and logarithmic beyond, shared by
    the panels so that they compare; the level of one look marked."""
    plt.rcParams["svg.fonttype"] = "none"  # text stays text in SVG
    panels = lab_panels(runs)
    names = []
    for _, series in panels:
        names += [n for n in series if n not in names]
    finite = [y for _, series in panels for _, ys in series.values()
              for y in ys if math.isfinite(y)]
    tours = [x for _, series in panels for xs, _ in series.values()
             for x in xs if x > 0]
    looks_per_line = max([len(xs) for _, series in panels
                          for xs, _ in series.values()] + [0])
    draw = {"styles": _figure_styles(names),
            "cap": max([1024.0] + [2.0 * y for y in finite]),
            "markers": looks_per_line <= MARKERS_UP_TO,
            "levels": _levels(runs, level)}

    count = len(panels)
    columns = count if count <= 3 else math.ceil(math.sqrt(count))
    rows = math.ceil(count / columns)
    legend_items = len(names) + len(draw["levels"])
    legend_columns = min(6, legend_items)
    legend_in = 0.25 * math.ceil(legend_items / legend_columns) + 0.2
    height = max(PLOT_HEIGHT_IN, PANEL_HEIGHT_IN * rows + 1.0 + legend_in)
    fig, grid = plt.subplots(
        rows, columns, sharex=True, sharey=True, squeeze=False,
        figsize=(max(PLOT_WIDTH_IN, PANEL_WIDTH_IN * columns), height),
        dpi=PLOT_DPI)
    fig.suptitle("%s against an ideal random hash: -log2 p of each figure "
                 "at each look (m = %s slots)\n%s" % _heading(runs),
                 fontsize="medium")

    handles = {}
    axes = [a for row in grid for a in row]
    for i, axis in enumerate(axes):
        if i >= count:
            fig.delaxes(axis)
            # the panel above an empty place shows the tours itself
            if i - columns >= 0:
                axes[i - columns].xaxis.set_tick_params(labelbottom=True)
                axes[i - columns].set_xlabel("tours hashed", fontsize="small")
            continue
        title, series = panels[i]
        _draw_panel(axis, series, draw, handles)
        axis.set_title(title, fontsize="small")
        _panel_axes(axis, max(finite + [0.0]),
                    math.log10(max(tours) / min(tours)) if tours else 0.0)
        if i % columns == 0:
            axis.set_ylabel("-log2 p", fontsize="small")
        if i + columns >= count:
            axis.set_xlabel("tours hashed", fontsize="small")
    axes[0].set_ylim(bottom=0.0)
    order = [n for n in names] + [k for k in handles if k not in names]
    fig.legend([handles[k] for k in order], order, loc="lower center",
               ncol=legend_columns, fontsize="small", frameon=False)
    fig.tight_layout(rect=(0.0, legend_in / height, 1.0, 1.0))
    return fig


def _draw_panel(axis, series, draw, handles):
    """One hash's panel: the levels' lines, then a line per figure; the
    first line of each kind kept in `handles` for the legend."""
    for level_here in draw["levels"]:
        bits = -math.log2(level_here)
        line = axis.axhline(bits, color="0.3", linestyle="--",
                            linewidth=0.8)
        handles.setdefault("level %g at one look (-log2 p = %.1f)"
                           % (level_here, bits), line)
    for name, (xs, ys) in series.items():
        style = dict(draw["styles"][name])
        if not draw["markers"]:
            style.pop("marker")
        line, = axis.plot(xs, _capped(ys, draw["cap"]), label=name,
                          linewidth=1, markersize=3, **style)
        handles.setdefault(name, line)


def _panel_axes(axis, highest, decades):
    """A panel's scales and ticks: tours on a log scale over `decades`,
    -log2 p linear up to 1 and logarithmic beyond, up to `highest`."""
    from matplotlib.ticker import (FuncFormatter, LogLocator, NullFormatter,
                                   SymmetricalLogLocator)

    axis.set_xscale("log")
    axis.set_yscale("symlog", linthresh=1.0)
    # 1, 2 and 5 of each decade while a few decades are shown, else a
    # small panel has no room for their labels
    axis.yaxis.set_major_locator(SymmetricalLogLocator(
        base=10, linthresh=1.0,
        subs=(1.0, 2.0, 5.0) if highest < 50 else (1.0,)))
    axis.yaxis.set_major_formatter(FuncFormatter(_bits_label))
    axis.xaxis.set_major_locator(_tours_locator(LogLocator, decades))
    axis.xaxis.set_major_formatter(FuncFormatter(tours_label))
    axis.xaxis.set_minor_formatter(NullFormatter())
    axis.tick_params(labelsize="x-small")
    axis.grid(True, alpha=0.3)


def build_figure(plt, runs, level=DEFAULT_LEVEL):
    """The lab's figures, panel by panel (build_lab_figure), where a run
    has them; else this command's own two figures of every hash."""
    if any(run.lab_looks() for run, _ in runs):
        return build_lab_figure(plt, runs, level)
    return build_own_figure(plt, runs, level)


def build_own_figure(plt, runs, level=DEFAULT_LEVEL):
    """-log2 p of both figures against tours, for each hash of each run, on
    a scale linear up to 1 and logarithmic beyond, so that a hash near the
    ideal (a few bits) and one far from it (hundreds) show on one axis;
    the level of one look is marked.  The free slots' -log2 p carries the
    sign of their deviation: above 0 for more free slots than the ideal's
    (keys piled up), below for fewer.  `runs` holds (Run, [Figures])."""
    from matplotlib.ticker import FuncFormatter, SymmetricalLogLocator

    plt.rcParams["svg.fonttype"] = "none"  # text stays text in SVG
    fig, (top, bottom) = plt.subplots(
        2, 1, sharex=True, figsize=(PLOT_WIDTH_IN, PLOT_HEIGHT_IN),
        dpi=PLOT_DPI)
    fig.suptitle("%s against an ideal random hash (m = %s slots)\n%s"
                 % _heading(runs), fontsize="medium")

    for level_here in _levels(runs, level):
        bits = -math.log2(level_here)
        text = "level %g at one look (-log2 p = %.1f)" % (level_here, bits)
        top.axhspan(-bits, bits, color="0.93", label="within " + text)
        bottom.axhline(bits, color="0.3", linestyle="--", linewidth=0.8,
                       label=text)
    top.axhline(0, color="0.4", linewidth=0.8)
    for run, rows in runs:
        by_hash = {}
        for f in rows:
            by_hash.setdefault(f.report.label, []).append(f)
        for label, series in by_hash.items():
            name = label if len(runs) == 1 else "%s: %s" % (run.name, label)
            style = ({"marker": "o", "markersize": 3}
                     if len(series) <= MARKERS_UP_TO else {})
            x = [f.report.tours for f in series]
            free, deepest = zip(*[figure_bits(f) for f in series])
            top.plot(x, _finite_or_cap(free), label=name, linewidth=1,
                     **style)
            bottom.plot(x, _finite_or_cap(deepest), label=name, linewidth=1,
                        **style)
    for axis in (top, bottom):
        axis.set_yscale("symlog", linthresh=1.0)
        axis.yaxis.set_major_locator(SymmetricalLogLocator(
            base=10, linthresh=1.0, subs=(1.0, 2.0, 5.0)))
        axis.yaxis.set_major_formatter(FuncFormatter(
            lambda v, _: "%g" % v))
        axis.grid(True, alpha=0.3)
        axis.legend(loc="best", fontsize="small")
    bottom.set_ylim(bottom=0.0)
    top.set_ylabel("free slots: -log2 p\n(+ more free than ideal)")
    bottom.set_ylabel("deepest count: -log2 P(max >= c)")
    bottom.set_xlabel("tours hashed")
    bottom.xaxis.set_major_formatter(FuncFormatter(tours_label))
    fig.tight_layout()
    return fig
