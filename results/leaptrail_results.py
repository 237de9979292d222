"""The lab's results page: which hashes hold up on very many, very similar keys.

Runs leaptrail-lab over the whole catalog, keeps each finished run's raw JSON
(gzipped) with an index of what made it, and writes README.md and its
pictures from those files alone. A second call runs only the rows that are
missing or were made under another version of the lab's figures (or another
version of a hash's library), then writes the page again: a lab build that
changes only how fast the lab runs keeps every row. A raw file goes only once
each of its rows has been made again, so the rows of other plans, figures
versions and bits stay beside the page's own.
"""
import argparse
import datetime
import errno
import gzip
import hashlib
import json
import os
import platform
import re
import shlex
import subprocess
import sys
import tempfile
import time
import zlib

GIB = 1 << 30
# Leaptrail's own two hashes: always taken to the long run.
SEED_HASHES = ("FNV1A_Velmora", "CRC32")
# Looks a run reports: enough to see when a weakness shows, few enough that
# the raw files stay small.
LOOKS = 100

# What one run of the lab takes besides its counts (its search's shared
# states, the block queue), and a margin for the rest of the process.
RUN_OVERHEAD = 3 * GIB


class Failure(Exception):
    """A fault that ends the command with one line: status 1 where the lab,
    its build or one of its runs failed."""

    status = 1


class BadInput(Failure):
    """An argument, file or folder the command cannot use: status 2."""

    status = 2


# Standard output or standard error refused a write (EX_IOERR).
OUTPUT_FAILED = 74


def grouped(n):
    return "{:,}".format(int(n))


# --- The catalog ---------------------------------------------------------------

def read_catalog(lab, bits):
    """The catalog as the lab lists it, with what each entry's counts take at
    these bits: name -> entry, in its order. An entry's line of the plain
    list stands for the hash in raw/index.json."""
    cmd = [lab, "--list", "--format", "json", "--bits", str(bits)]
    out = subprocess.run(cmd, capture_output=True, text=True, check=False)
    if out.returncode != 0:
        raise Failure("%s failed: %s" % (cmd_text(cmd), out.stderr.strip()))
    try:
        entries = json.loads(out.stdout)["entries"]
        catalog = {}
        for e in entries:
            if not (isinstance(e["name"], str) and isinstance(e["origin"], str) and e["width"] in (32, 64, 128)
                    and isinstance(e["seeded"], bool) and isinstance(e["list_line"], str)
                    and isinstance(e["counts_bytes"], int) and not isinstance(e["counts_bytes"], bool)
                    and e["counts_bytes"] > 0):
                raise ValueError("the entry %r is not of the lab's form" % e)
            catalog[e["name"]] = {"name": e["name"], "origin": e["origin"], "width": e["width"],
                                  "seeded": e["seeded"], "counts_bytes": e["counts_bytes"], "line": e["list_line"]}
    except (ValueError, TypeError, KeyError) as e:
        raise Failure("cannot read the lab's catalog from %s: %s" % (cmd_text(cmd), reason(e)))
    return catalog


def counts_bytes(entry, seeds):
    """The memory a hash's counts take in a run, as the lab gives it: once
    per seed of a seeded hash. The second reading lets the counts go first
    and keeps its keys within the lab's memory, in as many readings as that
    takes."""
    return entry["counts_bytes"] * (seeds if entry["seeded"] else 1)


def check_lab(lab):
    if not (os.path.isfile(lab) and os.access(lab, os.X_OK)):
        raise BadInput("--lab %s: no such program (or it cannot be run)" % lab)


def build_id(lab):
    """The lab build that made a row, for the page's provenance: its own bytes."""
    digest = hashlib.sha256()
    with open(lab, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()[:16]


_VERSION_LINE = re.compile(r"^leaptrail-lab \S+, figures (\d+)$")


def figures_version(lab):
    """The version of the lab's figures, their laws and the verdict's
    correction: what makes a row, whatever build of the lab runs it."""
    out = subprocess.run([lab, "--version"], capture_output=True, text=True, check=False)
    m = _VERSION_LINE.match(out.stdout.strip()) if out.returncode == 0 else None
    if not m:
        raise Failure("%s --version gives no version of its figures: %r" % (
            lab, (out.stdout.strip() or out.stderr.strip())[:200]))
    return int(m.group(1))


class Lab:
    """The lab that makes the rows: its path, its build and its figures version."""

    def __init__(self, path):
        self.path = path
        self.figures = figures_version(path)
        self.build = build_id(path)


# --- The plan ------------------------------------------------------------------


class Plan:
    """The runs the page stands on, each a (square, tours, seeds) with its hashes."""

    def __init__(self, args, catalog):
        self.args = args
        self.catalog = catalog
        self.hashes = [h for h in (list(catalog) if args.hash is None else args.hash) if h in catalog]
        unknown = [h for h in (args.hash or []) if h not in catalog]
        if unknown:
            raise BadInput("no such hash in the lab's catalog: %s" % ", ".join(unknown))

    def squares_stage(self):
        return [(sq, self.args.tours, 1, list(self.hashes)) for sq in self.args.squares]

    def seeds_stage(self):
        seeded = [h for h in self.hashes if self.catalog[h]["seeded"]]
        if self.args.seeds <= 1 or not seeded:
            return []
        return [(self.args.squares[0], self.args.tours, self.args.seeds, seeded)]

    def rows(self, passed_first_square):
        """The row keys the page should stand on."""
        keys = set()
        for square, tours, seeds, hashes in (self.squares_stage() + self.seeds_stage()
                                             + self.long_stage(passed_first_square)):
            keys |= {row_key(square, tours, seeds, h) for h in hashes}
        return keys

    def long_stage(self, passed_first_square):
        if not self.args.long_tours:
            return []
        chosen = [h for h in self.hashes if h in SEED_HASHES or h in passed_first_square]
        return [(self.args.squares[0], self.args.long_tours, 1, chosen)] if chosen else []


def every_of(tours):
    return max(1, tours // LOOKS)


def row_key(square, tours, seeds, name):
    return "%s/%d/%d/%s" % (square.lower(), tours, seeds, name)


# --- The raw files -------------------------------------------------------------


class Store:
    """The raw folder: gzipped lab documents and index.json, which says for
    each what made it. A file goes only once each of its rows has been made
    again into another file; rows of other plans, figures versions or bits
    stay."""

    def __init__(self, out, say, page_only):
        self.raw = os.path.join(out, "raw")
        self.say = say
        self.page_only = page_only
        for folder in (out, self.raw):
            try:
                os.makedirs(folder, exist_ok=True)
                # Found now rather than after hours of runs.
                fd, probe = tempfile.mkstemp(dir=folder, suffix=".tmp")
                os.close(fd)
                os.remove(probe)
            except OSError as e:
                raise BadInput("cannot write in %s: %s" % (folder, reason(e)))
        self.index_path = os.path.join(self.raw, "index.json")
        self.index = {}
        if os.path.exists(self.index_path):
            self.index = read_index(self.index_path)
        # An entry whose file is gone is no entry.
        self.index = {k: v for k, v in self.index.items() if os.path.exists(os.path.join(self.raw, k))}
        self.documents = {}
        self.unreadable = set()

    def fresh_rows(self, figures, catalog, bits):
        """row key -> file name, the newest fresh file for each row: made
        under this figures version (by any build; an entry made before the
        figures had a version is stale), at these bits, with as many looks as
        a run has now, and with the hash as the catalog has it now; a row
        made again since, or in a file that cannot be read, is not the
        file's."""
        rows = {}
        for name, e in sorted(self.index.items(), key=lambda kv: kv[1]["made"]):
            if (name in self.unreadable or e.get("figures") != figures or e["bits"] != bits
                    or e["every"] != every_of(e["tours"])):
                continue
            remade = set(e.get("remade", []))
            for h, line in e["hashes"].items():
                if h not in remade and h in catalog and catalog[h]["line"] == line:
                    rows[row_key(e["square"], e["tours"], e["seeds"], h)] = name
        return rows

    def readable_rows(self, figures, catalog, bits, keys):
        """fresh_rows, each of the given keys read from its file: a row whose
        file is cut falls to an older fresh file, or is missing."""
        while True:
            fresh = self.fresh_rows(figures, catalog, bits)
            if all(self.document(fresh[k]) is not None for k in keys if k in fresh):
                return fresh

    def document(self, name):
        """A raw file's document, or None (said once) if it cannot be read."""
        if name in self.unreadable:
            return None
        if name not in self.documents:
            path = os.path.join(self.raw, name)
            try:
                with gzip.open(path, "rt", encoding="utf-8") as f:
                    document = json.load(f)
                fault = document_fault(document, self.index[name])
                if fault:
                    raise ValueError("it is not a lab document: %s" % fault)
                made = document["provenance"].get("figures_version")
                if made != self.index[name].get("figures"):
                    # Its rows are stale, whatever its index entry says.
                    self.unreadable.add(name)
                    self.say("results/run: %s was made %s, not under figures version %s as raw/index.json says; "
                             "its rows %s" % (path, "before the lab's figures had a version" if made is None
                                              else "under figures version %d" % made,
                                              self.index[name].get("figures"), self.not_made()))
                    return None
                self.documents[name] = document
            except (OSError, EOFError, zlib.error, ValueError) as e:
                self.unreadable.add(name)
                empty = os.path.exists(path) and os.path.getsize(path) == 0
                self.say("results/run: %s cannot be read (%s); its rows %s" % (
                    path, "it is empty" if empty else reason(e), self.not_made()))
                return None
        return self.documents[name]

    def not_made(self):
        return "count as not made" if self.page_only else "are made again"

    def add(self, document, entry):
        name = self.name_for(entry)
        path = os.path.join(self.raw, name)
        try:
            fd, tmp = tempfile.mkstemp(dir=self.raw, suffix=".tmp")
            try:
                # mtime 0 keeps the same document the same bytes.
                with os.fdopen(fd, "wb") as raw, gzip.GzipFile(filename="", mode="wb", fileobj=raw, mtime=0) as f:
                    f.write(json.dumps(document, indent=None, separators=(",", ":")).encode("utf-8"))
                os.chmod(tmp, 0o644)
                os.replace(tmp, path)
            except BaseException:
                if os.path.exists(tmp):
                    os.remove(tmp)
                raise
        except OSError as e:
            raise BadInput("cannot write %s: %s" % (path, reason(e)))
        # Every other file's copy of these rows is made again here.
        for other, e in self.index.items():
            if other != name and same_run(e, entry):
                common = set(e["hashes"]) & set(entry["hashes"])
                if common:
                    e["remade"] = sorted(set(e.get("remade", [])) | common)
        self.index[name] = entry
        self.documents[name] = document
        self.unreadable.discard(name)
        self.save()
        self.prune()
        return name

    def name_for(self, entry):
        """The file of a run: its square, tours, seeds, bits when not the
        lab's own, and its hashes. The same rows made again take the same
        name; a file of other rows is never written over."""
        base = "%s_%d%s%s_%s" % (entry["square"].lower(), entry["tours"],
                                 "_seeds%d" % entry["seeds"] if entry["seeds"] > 1 else "",
                                 "_bits%d" % entry["bits"] if entry["bits"] != 27 else "",
                                 hashlib.sha256(",".join(sorted(entry["hashes"])).encode()).hexdigest()[:8])
        name, n = base + ".json.gz", 1
        while True:
            held = self.index.get(name)
            if held is None and not os.path.exists(os.path.join(self.raw, name)):
                return name
            if held is not None and same_run(held, entry) and set(held["hashes"]) == set(entry["hashes"]):
                return name
            n += 1
            name = "%s_%d.json.gz" % (base, n)

    def prune(self):
        """Drops the files each of whose rows has been made again elsewhere."""
        gone = [name for name, e in self.index.items() if set(e["hashes"]) <= set(e.get("remade", []))]
        for name in gone:
            path = os.path.join(self.raw, name)
            try:
                os.remove(path)
            except FileNotFoundError:
                pass
            except OSError as e:
                raise BadInput("cannot remove %s: %s" % (path, reason(e)))
            del self.index[name]
            self.documents.pop(name, None)
        if gone:
            self.save()

    def save(self):
        try:
            fd, tmp = tempfile.mkstemp(dir=self.raw, suffix=".tmp")
            with os.fdopen(fd, "w", encoding="utf-8") as f:
                json.dump(self.index, f, indent=1, sort_keys=True)
                f.write("\n")
            os.chmod(tmp, 0o644)
            os.replace(tmp, self.index_path)
        except OSError as e:
            raise BadInput("cannot write %s: %s" % (self.index_path, reason(e)))


def is_number(v, null=False):
    return (v is None and null) or (isinstance(v, (int, float)) and not isinstance(v, bool))


def are_objects(v, **fields):
    """A list of objects, each field of each the kind its test takes."""
    return isinstance(v, list) and all(isinstance(o, dict) and all(test(o.get(k)) for k, test in fields.items())
                                       for o in v)


def is_text(v):
    return isinstance(v, str)


def is_count(v):
    return isinstance(v, int) and not isinstance(v, bool) and v >= 0


def are_figures(v):
    return are_objects(v, figure=is_text, log2p=lambda x: is_number(x, null=True))


def is_spectrum(v):
    """Left out by an older lab; else each kind's widths, repeats,
    expected repeats and -log2 p, one of each a width."""
    if v is None:
        return True
    if not (isinstance(v, dict) and all(isinstance(v.get(kind), dict) for kind in SPECTRUM_KINDS)):
        return False
    for kind in SPECTRUM_KINDS:
        f = v[kind]
        columns = [f.get(k) for k in ("widths", "repeats", "expected", "log2p")]
        if not (all(isinstance(c, list) and len(c) == len(columns[0]) for c in columns)
                and all(is_count(w) for w in f["widths"]) and all(is_number(x) for x in f["repeats"] + f["expected"])
                and all(is_number(x, null=True) for x in f["log2p"])):
            return False
    return True


# The sections of a lab document the page reads, each a list of objects with
# these fields; an older lab, or a run of no seeds or no wide hash, leaves
# the optional ones out.
DOCUMENT_SECTIONS = {
    "reports": dict(hash=is_text, tours=is_count, figures=are_figures, spectrum=is_spectrum),
    "verdicts": dict(hash=is_text, distinguishable=lambda x: isinstance(x, bool), figure=is_text, log2p=is_number,
                     first_flag_tours=is_count),
}
OPTIONAL_DOCUMENT_SECTIONS = {
    "full_width": dict(hash=is_text, tours=is_count, figures=are_figures, spectrum=is_spectrum),
    "speeds": dict(hash=is_text, ns_per_key=lambda x: is_number(x, null=True)),
    "across_seeds": dict(hash=is_text, distinguishable=lambda x: isinstance(x, bool), log2p=is_number,
                         most_extreme=is_text),
}


def document_fault(document, entry):
    """What a raw file's document lacks of what the page reads (the
    provenance, the reports, the verdicts, and the entry of each of its
    hashes that the rows look up), or None."""
    if not isinstance(document, dict):
        return "not an object"
    p = document.get("provenance")
    if not (isinstance(p, dict) and is_text(p.get("version")) and is_number(p.get("level"), null=True)
            and are_objects(p.get("hashes"), name=is_text)):
        return "no provenance of its version, level and hashes"
    # Left out by a lab older than the figures' version; a stale file then.
    if not (p.get("figures_version") is None or is_count(p["figures_version"])):
        return "no figures version of the lab's form"
    alone = p.get("speeds_alone")  # left out by an older lab
    if not (alone is None or isinstance(alone, dict)
            and are_objects(alone.get("hashes"), hash=is_text, ns_per_key=lambda x: is_number(x, null=True))):
        return "no speeds alone of the lab's form"
    for section, fields in DOCUMENT_SECTIONS.items():
        if not are_objects(document.get(section), **fields):
            return "no %s of the lab's form" % section
    for section, fields in OPTIONAL_DOCUMENT_SECTIONS.items():
        if section in document and not are_objects(document[section], **fields):
            return "no %s of the lab's form" % section
    notes = document.get("full_width_notes", [])
    if not (isinstance(notes, list) and all(is_text(n) for n in notes)):
        return "no full_width_notes of the lab's form"
    return hashes_fault(document, entry)


def hashes_fault(document, entry):
    """Which of the entry's hashes has no instance or verdict in the
    document, or None."""
    verdicts = {v["hash"] for v in document["verdicts"]}
    across = {a["hash"]: a for a in document.get("across_seeds", [])}
    for h in entry["hashes"]:
        names = instance_names(h, entry["seeds"], document)
        if not names:
            return "no instance of %s" % h
        lacking = [n for n in names if n not in verdicts]
        if lacking:
            return "no verdict of %s" % ", ".join(lacking)
        if entry["seeds"] > 1 and (h not in across or across[h]["most_extreme"] not in verdicts):
            return "no verdict across the seeds of %s" % h
    return None


def same_run(a, b):
    """Whether two index entries are of the same square, tours, seeds and bits."""
    return all(a[k] == b[k] for k in ("square", "tours", "seeds", "bits"))


def read_index(path):
    """index.json, each entry checked for what the command reads of it."""
    try:
        with open(path, encoding="utf-8") as f:
            index = json.load(f)
        if not isinstance(index, dict):
            raise ValueError("not an object of raw files")
        for name, e in index.items():
            if not (isinstance(e, dict) and isinstance(e.get("hashes"), dict)
                    and all(isinstance(e.get(k), str) for k in ("build", "square", "command", "made"))
                    and all(isinstance(e.get(k), int) for k in ("tours", "seeds", "bits", "every"))
                    # None in an entry made before the figures had a version.
                    and (e.get("figures") is None
                         or isinstance(e["figures"], int) and not isinstance(e["figures"], bool))
                    and isinstance(e.get("seconds"), (int, float))
                    and all(isinstance(h, str) for h in e["hashes"].values())
                    and isinstance(e.get("remade", []), list)):
                raise ValueError("the entry of %s lacks what made it" % name)
    except (OSError, ValueError) as e:
        raise BadInput("%s cannot be read (%s): mend it or move it away" % (path, reason(e)))
    return index


def reason(e):
    """The words of an error: an OSError's without its number."""
    return getattr(e, "strerror", None) or str(e) or type(e).__name__


# --- Running -------------------------------------------------------------------


def groups_within(hashes, catalog, seeds, budget):
    """The hashes in as few runs as fit the memory budget, largest first."""
    sized = sorted(hashes, key=lambda h: -counts_bytes(catalog[h], seeds))
    groups = []
    for h in sized:
        need = counts_bytes(catalog[h], seeds)
        for g in groups:
            if g["bytes"] + need + RUN_OVERHEAD <= budget:
                g["hashes"].append(h)
                g["bytes"] += need
                break
        else:
            groups.append({"hashes": [h], "bytes": need})
    order = {h: i for i, h in enumerate(catalog)}
    return [sorted(g["hashes"], key=order.get) for g in groups]


def lab_command(lab, args, square, tours, seeds, hashes, every):
    cmd = [lab, "--format", "json", "--bits", str(args.bits), "--every", str(every), "--hash", ",".join(hashes)]
    if seeds > 1:
        cmd += ["--seeds", str(seeds)]
    if args.threads:
        cmd += ["--threads", str(args.threads)]
    return cmd + [square, str(tours)]


def run_lab(cmd, say):
    """Runs one lab command, its progress on our standard error; its document."""
    with tempfile.TemporaryFile() as out:
        start = time.monotonic()
        status = subprocess.run(cmd, stdout=out, check=False).returncode
        seconds = time.monotonic() - start
        out.seek(0)
        text = out.read().decode("utf-8", errors="replace")
    if status != 0:
        raise Failure("the lab ended with status %d: %s" % (status, " ".join(shlex.quote(c) for c in cmd)))
    try:
        document = json.loads(text)
    except ValueError as e:
        raise Failure("the lab's output is not a JSON document (%s): %s" % (e, cmd_text(cmd)))
    if document.get("end", {}).get("interrupted"):
        raise Failure("the lab's run was cut short: " + document["end"].get("failure", "interrupted"))
    say("  done in %.0f s" % seconds)
    return document, seconds


def run_missing(stage, plan, store, lab, say, launcher=()):
    """Runs the rows of the stage that no fresh file has; how many runs.
    launcher: words put before each lab command (an MPI launcher's)."""
    args, catalog = plan.args, plan.catalog
    made = 0
    for square, tours, seeds, hashes in stage:
        keys = {h: row_key(square, tours, seeds, h) for h in hashes}
        fresh = store.readable_rows(lab.figures, catalog, args.bits, keys.values())
        missing = [h for h in hashes if keys[h] not in fresh]
        if not missing:
            continue
        groups = groups_within(missing, catalog, seeds, args.memory * GIB)
        for i, group in enumerate(groups, 1):
            need = sum(counts_bytes(catalog[h], seeds) for h in group)
            say("results: %s, %s tours%s, run %d of %d: %s (counts up to %s GiB)"
                % (square, grouped(tours), ", %d seeds" % seeds if seeds > 1 else "", i, len(groups),
                   ", ".join(group), "{:.1f}".format(need / GIB)))
            cmd = list(launcher) + lab_command(lab.path, args, square, tours, seeds, group, every_of(tours))
            document, seconds = run_lab(cmd, say)
            entry = {"build": lab.build, "figures": lab.figures, "square": square.lower(), "tours": tours,
                     "seeds": seeds, "bits": args.bits, "every": every_of(tours),
                     "hashes": {h: catalog[h]["line"] for h in group},
                     "seconds": round(seconds, 1), "command": cmd_text(cmd),
                     "made": datetime.datetime.now(datetime.timezone.utc).isoformat(timespec="seconds")}
            store.add(document, entry)
            made += 1
    return made


def cmd_text(cmd):
    return " ".join(shlex.quote(os.path.basename(c) if i == 0 else c) for i, c in enumerate(cmd))


# --- Reading the rows ------------------------------------------------------------


def instance_names(name, seeds, document):
    """The names a hash has in a document: NAME, or NAME@S for each seed."""
    if seeds <= 1:
        return [name]
    return [h["name"] for h in document["provenance"]["hashes"] if h["name"].split("@")[0] == name]


class Row:
    """One hash at one (square, tours, seeds), read from its raw document."""

    def __init__(self, name, file, document, entry):
        self.name = name
        self.file = file
        self.square = entry["square"]
        self.tours = entry["tours"]
        self.seeds = entry["seeds"]
        self.seconds = entry["seconds"]
        names = instance_names(name, self.seeds, document)
        verdicts = {v["hash"]: v for v in document["verdicts"]}
        self.verdicts = [verdicts[n] for n in names]
        if self.seeds > 1:
            across = {a["hash"]: a for a in document.get("across_seeds", [])}
            a = across[name]
            self.distinguishable = a["distinguishable"]
            worst = verdicts[a["most_extreme"]]
            self.log2p = a["log2p"]
        else:
            worst = self.verdicts[0]
            self.distinguishable = worst["distinguishable"]
            self.log2p = worst["log2p"]
        self.instance = worst["hash"]
        self.figure = worst["figure"]
        self.first_flag = worst["first_flag_tours"]
        speeds = {s["hash"]: s for s in document.get("speeds", [])}
        self.ns = speeds[names[0]]["ns_per_key"] if names[0] in speeds else None
        alone = {s["hash"]: s for s in (document["provenance"].get("speeds_alone") or {}).get("hashes", [])}
        self.alone = alone[names[0]]["ns_per_key"] if names[0] in alone else None
        # -log2 p of each figure at the last look, for the pictures.
        self.last = {}
        for r in document["reports"]:
            if r["hash"] == self.instance:
                self.last = {f["figure"]: f["log2p"] for f in r["figures"] if f.get("applicable", True)}
        for r in document.get("full_width", []):
            if r["hash"] == self.instance:
                self.last.update({f["figure"]: f["log2p"] for f in r["figures"]})

    def series(self, document, figure):
        """-log2 p of one figure of the deciding instance over the looks."""
        points = []
        for r in list(document["reports"]) + list(document.get("full_width", [])):
            if r["hash"] != self.instance:
                continue
            for f in r["figures"]:
                if f["figure"] == figure and f.get("applicable", True):
                    points.append((r["tours"], f["log2p"]))
        return sorted(points)


def read_rows(plan, store, figures):
    """The rows of the plan there are, each from its newest fresh file that
    can be read: rows of other squares, tours or seeds are not the plan's."""
    widest = plan.rows(set(plan.hashes))
    wanted = [k for k in store.fresh_rows(figures, plan.catalog, plan.args.bits) if k in widest]
    fresh = store.readable_rows(figures, plan.catalog, plan.args.bits, wanted)
    rows = {}
    for key in wanted:
        if key in fresh:
            rows[key] = Row(key.split("/", 3)[3], fresh[key], store.document(fresh[key]), store.index[fresh[key]])
    # The long run stands only for the hashes that go on to it.
    planned = plan.rows(passed_at(rows, plan.args.squares[0].lower(), plan.args.tours))
    rows = {k: r for k, r in rows.items() if k in planned}
    documents = {r.file: store.document(r.file) for r in rows.values()}
    return rows, documents, fresh


def passed_at(rows, square, tours):
    return {r.name for r in rows.values() if r.square == square and r.tours == tours and r.seeds == 1
            and not r.distinguishable}


# --- The page ------------------------------------------------------------------

FIGURE_NAME_PREFIXES = ("spectrum", "neighbours", "collisions", "free", "max", "chi2")

# What the deciding figures whose names begin with each of FIGURE_NAME_PREFIXES
# say, in its order: the title and the paragraph on that failure family.
FAMILY_TEXTS = (
    ("Repeats in part of the values",
     "At some width w, the top or the bottom w bits of the values, or of the XORs of consecutive tours' values, "
     "repeat more often than those of an ideal hash (the figure gives the worst width): that part of the value "
     "carries less of the key than its width. In the XORs it is the neighbour repeats' weakness seen in part of "
     "the value, where the whole of it may still look sound; in the values, a part that the last steps of the "
     "hash leave poorly mixed."),
    ("Neighbour repeats",
     "The XOR of two consecutive tours' values repeats far more often than chance allows. Consecutive tours "
     "share most of their text and differ in a few squares near the end. A hash that is linear over GF(2), as "
     "every CRC is, maps the XOR of two keys to the XOR of their values whatever the rest of the keys, so the "
     "same few changed squares give the same difference of values again and again. A hash that is nearly "
     "linear over these keys (FNV's multiply-and-XOR mixes each byte in once; a short final mix leaves the "
     "difference of two values tied to the difference of their keys) shows a milder form of the same thing."),
    ("Whole-value repeats",
     "More keys share a whole value (the 32-bit window, or the hash's full width) than an ideal hash of that "
     "width gives: the hash loses information about these keys, so that distinct tours meet on one value."),
    ("Uneven slots",
     "The bits that pick a slot are not spread: too many or too few slots stay empty. A hash whose last steps do "
     "not carry every byte into every bit shows it; in FNV-1a the multiplication carries only upward, so its low "
     "bits depend only on the low bits of each byte, and the tours' texts use few byte values."),
    ("Too deep a slot",
     "Some slot gets far more keys than the deepest slot of an ideal hash would: the values crowd into a few "
     "places of the table."),
    ("Slot counts that do not fit",
     "The histogram of the slots' counts does not fit the Poisson law of an ideal hash (a G test): the table is "
     "filled unevenly even where the emptiest and deepest slots look plausible."),
)
FAMILIES = [(key, title, text) for key, (title, text) in zip(FIGURE_NAME_PREFIXES, FAMILY_TEXTS, strict=True)]


def family_of(figure):
    for key, title, text in FAMILIES:
        if figure.startswith(key):
            return key
    return None


def bits_text(x):
    """-log2 p to three significant digits, grouped when large."""
    if x >= 1000:
        return grouped(round(x))
    if x == 0:
        return "0"
    return "{:.3g}".format(x)


def failed_at(rows, tours):
    """The squares where a hash failed, the long and seeded runs marked."""
    out = []
    for r in rows:
        if r.seeds > 1:
            out.append("%s (%d seeds)" % (r.square, r.seeds))
        elif r.tours != tours:
            out.append("%s (%s tours)" % (r.square, grouped(r.tours)))
        else:
            out.append(r.square)
    return ", ".join(out)


def where(row):
    text = "%s, %s tours" % (row.square, grouped(row.tours))
    return text + (", %d seeds" % row.seeds if row.seeds > 1 else "")


class Hash:
    """Every row of one hash, and what they say together."""

    def __init__(self, entry, rows):
        self.entry = entry
        self.rows = rows
        self.failed = [r for r in rows if r.distinguishable]
        self.worst = max(self.failed, key=lambda r: r.log2p) if self.failed else None
        self.ns = self.first_run(rows, "ns")
        self.alone = self.first_run(rows, "alone")
        # The row that stands for a passing hash: its longest run.
        self.link = self.worst or max(rows, key=lambda r: (r.tours, r.seeds))
        self.extreme = max(r.log2p for r in rows) if rows else 0

    @staticmethod
    def first_run(rows, speed):
        """A speed of the first square's shortest run that has it."""
        base = [r for r in rows if r.seeds == 1 and getattr(r, speed) is not None]
        first = sorted(base, key=lambda r: (r.square != rows[0].square, r.tours))
        return getattr(first[0], speed) if first else None


def machine_lines():
    lines = []
    model = ""
    try:
        with open("/proc/cpuinfo", encoding="utf-8") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    lines.append("- processor: %s, %d cores" % (model or platform.processor() or "unknown", os.cpu_count() or 0))
    try:
        with open("/proc/meminfo", encoding="utf-8") as f:
            total = int(f.readline().split()[1]) * 1024
        lines.append("- memory: %.1f GiB" % (total / GIB))
    except (OSError, ValueError, IndexError):
        pass
    system = platform.system() + " " + platform.release()
    try:
        with open("/etc/os-release", encoding="utf-8") as f:
            for line in f:
                if line.startswith("PRETTY_NAME="):
                    system = line.split("=", 1)[1].strip().strip('"') + ", " + system
    except OSError:
        pass
    lines.append("- system: " + system)
    return lines


def square_order(plan):
    """Each square of the plan -> its place in --squares."""
    return {sq: i for i, sq in enumerate(s.lower() for s in plan.args.squares)}


def judged_hashes(plan, rows):
    """Every hash of the plan that has rows, those that pass (fastest alone
    first) and those that fail (worst first)."""
    by_hash = {h: [r for r in rows.values() if r.name == h] for h in plan.hashes}
    order = square_order(plan)
    for h in by_hash:
        by_hash[h].sort(key=lambda r: (r.seeds, r.tours, order.get(r.square, 99)))
    hashes = [Hash(plan.catalog[h], by_hash[h]) for h in plan.hashes if by_hash[h]]
    # By the speed alone, the same for every hash whatever shares its run; the speed in the run where an
    # older file has no other.
    passing = sorted((h for h in hashes if not h.failed),
                     key=lambda h: (h.alone is None, h.alone or 0, h.ns is None, h.ns or 0))
    failing = sorted((h for h in hashes if h.failed), key=lambda h: -h.worst.log2p)
    return hashes, passing, failing


def write_page(plan, store, figures, command_line, out):
    rows, documents, _ = read_rows(plan, store, figures)
    hashes, passing, failing = judged_hashes(plan, rows)
    level = None
    for d in documents.values():
        level = d["provenance"].get("level", level)
    pictures = draw_pictures(plan, rows, documents, failing, level, out)
    w = page_head(plan, store, figures, rows, level)
    w += verdict_tables(plan, len(hashes), passing, failing)
    w += failure_notes(rows, documents, failing)
    w += picture_lines(pictures)
    w += provenance_lines(store, rows, documents, figures, command_line, hashes)
    with open(os.path.join(out, "README.md"), "w", encoding="utf-8") as f:
        f.write("\n".join(w))
    return hashes


def page_head(plan, store, figures, rows, level):
    """The page's title, what it stands on, and the rows of the plan not made yet."""
    a = plan.args
    w = []
    w.append("# Which hashes survive %s knight's tours" % ("a billion" if a.tours == 10**9 else grouped(a.tours)))
    w.append("")
    w.append("Written by `results/run` from the raw outputs in [raw/](raw/); it is made again on each call, "
             "never by hand.")
    shown = {r.file for r in rows.values()}
    aside = len([f for f in store.index if f not in shown])
    # raw/ keeps what other plans, figures versions and bits made: the page says what it leaves aside.
    w[-1] += (" It shows the rows of its plan (the command under [How it was made](#how-it-was-made)) that the "
              "lab made under figures version %d at 2^%d slots%s; %s." % (
                  figures, a.bits, "" if rows else " (there are none yet)",
                  "raw/ keeps %d other raw output%s, of other plans, figures versions or bits, left aside here"
                  % (aside, "" if aside == 1 else "s") if aside else "raw/ keeps no other raw output"))
    w.append("")
    w.append("Each hash below hashed the 128-character texts of the open knight's tours in Leaptrail's order, "
             "from %s, %s tours each, into tables of 2^%d slots, and was judged against an ideal random "
             "hash of its own width%s, corrected for every look and figure."
             % (", ".join(s.lower() for s in a.squares), grouped(a.tours), a.bits,
                "" if level is None else " at the level %s" % level))
    # Said of the runs there are, not of the plan.
    first = a.squares[0].lower()
    extra = []
    if any(r.tours == a.long_tours and r.seeds == 1 for r in rows.values()):
        extra.append("Leaptrail's two hashes and every hash that passed at %s went on to %s tours"
                     % (first, grouped(a.long_tours)))
    if any(r.seeds > 1 for r in rows.values()):
        extra.append("each seeded hash ran under %d seeds at %s" % (a.seeds, first))
    if extra:
        w[-1] += " " + "; ".join(extra)[0].upper() + "; ".join(extra)[1:] + "."
    return w + missing_lines(plan, rows)


def missing_lines(plan, rows):
    """The rows of the plan not made yet, by run, or nothing."""
    missing = plan.rows(passed_at(rows, plan.args.squares[0].lower(), plan.args.tours)) - set(rows)
    if not missing:
        return []
    order = square_order(plan)
    runs = {}
    for k in sorted(missing, key=lambda k: plan.hashes.index(k.split("/", 3)[3])):
        square, tours, seeds, name = k.split("/", 3)
        runs.setdefault((int(seeds), int(tours), order.get(square, 99), square), []).append(name)
    return ["", "**%d row%s of the plan %s not made yet**: %s." % (
        len(missing), "" if len(missing) == 1 else "s", "is" if len(missing) == 1 else "are",
        "; ".join("%s, %s tours%s (%s)" % (sq, grouped(t), ", %d seeds" % n if n > 1 else "", ", ".join(h))
                  for (n, t, _, sq), h in sorted(runs.items())))]


def verdict_tables(plan, judged, passing, failing):
    """The count of the hashes that pass, their table and the failing
    hashes', and what their columns mean."""
    a = plan.args
    w = [""]
    w.append("%d of %d hashes pass; %d fail%s." % (len(passing), judged, len(failing),
                                                 "s" if len(failing) == 1 else ""))
    w.append("")
    w.append("## Passing, fastest first")
    w.append("")
    w.append("| hash | width | seeded | ns per key | ns per key alone | runs | most extreme −log2 p | raw |")
    w.append("|---|---|---|---|---|---|---|---|")
    for h in passing:
        w.append("| %s | %d | %s | %s | %s | %d | %s | [%s](raw/%s) |" % (
            h.entry["name"], h.entry["width"], "yes" if h.entry["seeded"] else "no", ns_text(h.ns),
            ns_text(h.alone), len(h.rows), bits_text(h.extreme), where(h.link), h.link.file))
    w.append("")
    w.append("## Failing, worst first")
    w.append("")
    w.append("| hash | width | failed at | deciding figure | flagged from | −log2 p | ns per key | ns per key alone "
             "| raw |")
    w.append("|---|---|---|---|---|---|---|---|---|")
    for h in failing:
        r = h.worst
        w.append("| %s | %d | %s | `%s` | %s tours | %s | %s | %s | [%s](raw/%s) |" % (
            h.entry["name"], h.entry["width"], failed_at(h.failed, a.tours), r.figure,
            grouped(r.first_flag), bits_text(r.log2p), ns_text(h.ns), ns_text(h.alone), where(r), r.file))
    w.append("")
    w.append("−log2 p is the deciding figure's, corrected for every look and every figure of its run, and worked "
             "out in log space, so that the failures can be ranked however small p is; "
             "ns per key is the hash's own time on these keys, measured in the run at %s beside the other hashes "
             "of its run; ns per key alone is its time measured before that run, alone on one processor over the "
             "same fixed keys for every hash, each read whole (Leaptrail's own two hashes, which the run lets go on "
             "from a tour's unchanged squares, too): the figure to compare between hashes, by which the passing "
             "ones are sorted." % a.squares[0].lower())
    return w


def failure_notes(rows, documents, failing):
    """How far the wide hashes' whole values reach, and what each family of
    the failures' deciding figures means."""
    w = []
    reach = reach_notes(rows, documents)
    if reach:
        w.append("")
        w.append("A wide hash's whole-value figures are exact as far as its candidates reach; past that the lab "
                 "leaves them out, and the verdict stands on the other figures:")
        w.append("")
        w.extend("- %s: %s" % (run, note) for run, note in reach)
    families = []
    for h in failing:
        for r in h.failed:
            f = family_of(r.figure)
            if f and f not in families:
                families.append(f)
    if families:
        w.append("")
        w.append("## What the failures mean")
        for key, title, text in FAMILIES:
            if key in families:
                names = sorted({h.entry["name"] for h in failing for r in h.failed if family_of(r.figure) == key})
                w.append("")
                w.append("**%s** (%s). %s" % (title, ", ".join(names), text))
    return w


def picture_lines(pictures):
    w = [""]
    w.append("## Pictures")
    w.append("")
    w.append("The heat maps show each figure's −log2 p at the last look, the values past the level written in "
             "their cells. The verdict asks more of a figure than the level alone, as it corrects for every look "
             "and figure of the run: a lone value a little past the line is what an ideal hash shows by chance.")
    if any(file.startswith("spectrum_") for _, file in pictures):
        w.append("")
        w.append("The spectrum of each wide hash, at the last look of its longest run, gives the −log2 p of the "
                 "repeats of the top and of the bottom w bits of its values and of the XORs of consecutive values, "
                 "at every width w: to 32 from the look's counts, above from its whole values, as far as they "
                 "reach.")
    for title, file in pictures:
        w.append("")
        w.append("![%s](%s)" % (title, file))
    return w


def provenance_lines(store, rows, documents, figures, command_line, hashes):
    """How the page was made: its command, the runs, the machine, the lab's
    builds and the hashes' libraries."""
    w = [""]
    w.append("## How it was made")
    w.append("")
    w.append("    " + command_line)
    w.append("")
    files = sorted({r.file for r in rows.values()})
    seconds = sum(store.index[f]["seconds"] for f in files)
    w.append("%d runs of `leaptrail-lab`, %s s in all (%.1f min) on this machine:" % (len(files), grouped(seconds),
                                                                                     seconds / 60))
    w.append("")
    w.extend(machine_lines())
    w.append("- figures version %d" % figures)
    # The builds differ only in what the figures do not depend on, such as speed.
    builds = sorted({(store.index[f]["build"], documents[f]["provenance"]["version"]) for f in files})
    if builds:
        w.append("- lab build%s %s" % ("" if len(builds) == 1 else "s",
                                        ", ".join("%s (%s)" % b for b in builds)))
    w.append("")
    w.append("| run | seconds |")
    w.append("|---|---|")
    for f in sorted(files, key=lambda f: store.index[f]["made"]):
        w.append("| `%s` | %.1f |" % (store.index[f]["command"], store.index[f]["seconds"]))
    w.append("")
    w.append("The hashes and their libraries, as the lab lists them:")
    w.append("")
    for h in hashes:
        w.append("- %s: %s" % (h.entry["name"], h.entry["origin"]))
    w.append("")
    return w


def reach_notes(rows, documents):
    """The lab's notes on how far whole values reach, once per run."""
    out = []
    for f in sorted({r.file for r in rows.values()}):
        row = next(r for r in rows.values() if r.file == f)
        out.extend((where(row), note) for note in documents[f].get("full_width_notes", []))
    return out


def ns_text(ns):
    return "—" if ns is None else "{:.1f}".format(ns)


# --- Pictures ------------------------------------------------------------------

# The spectra of a look: the repeats of the top and bottom w bits of the
# values and of the XORs of consecutive values, at every width w.
SPECTRUM_KINDS = ("top", "bottom", "xors_top", "xors_bottom")
SPECTRUM_LABELS = {"top": "values, top w bits", "bottom": "values, bottom w bits", "xors_top": "XORs, top w bits",
                   "xors_bottom": "XORs, bottom w bits"}


def spectrum_of(document, instance):
    """The spectrum of a hash at its run's last look: (tours, whether there
    are widths above 32, kind -> [(width, -log2 p or None)]), the widths to
    32 from the last report and those above from the second reading's row at
    the same tours; None where the last report has no spectrum."""
    reports = [r for r in document["reports"] if r["hash"] == instance]
    if not reports:
        return None
    last = max(reports, key=lambda r: r["tours"])
    if last.get("spectrum") is None:
        return None
    spectra = [last["spectrum"]]
    wide = [r for r in document.get("full_width", []) if r["hash"] == instance and r["tours"] == last["tours"]
            and r.get("spectrum") is not None]
    spectra += [r["spectrum"] for r in wide[-1:]]
    series = {}
    for kind in SPECTRUM_KINDS:
        points = {}
        for spectrum in spectra:
            points.update(zip(spectrum[kind]["widths"], spectrum[kind]["log2p"]))
        series[kind] = sorted(points.items())
    return last["tours"], bool(wide), series


def heat_table(rows):
    """The heat map's figures, in the order they first come, and each row's
    -log2 p of each (nan where it has none)."""
    import numpy as np

    figures = []
    for r in rows:
        figures += [f for f in r.last if f not in figures]
    values = [[np.nan if r.last.get(f) is None else r.last[f] for f in figures] for r in rows]
    return figures, np.array(values, dtype=float).reshape(len(rows), len(figures))


def draw_pictures(plan, rows, documents, failing, level, out):
    """The page's pictures, drawn into out: (title, file) of each."""
    import matplotlib
    matplotlib.use("Agg")
    import numpy as np

    level_bits = -np.log2(level) if level else None
    made = heat_maps(plan, rows, level, level_bits, out)
    made += failure_pictures(documents, failing, level, level_bits, out)
    return made + spectrum_pictures(plan, rows, documents, level, level_bits, out)


def saved(fig, out, name):
    """Writes the figure as out/name and lets it go; name."""
    import matplotlib.pyplot as plt

    fig.tight_layout()
    fig.savefig(os.path.join(out, name), dpi=90)
    plt.close(fig)
    return name


def file_part(name):
    """A hash's name as it goes into a file name."""
    return re.sub(r"[^A-Za-z0-9_.-]", "_", name)


def heat_maps(plan, rows, level, level_bits, out):
    """For each square, every hash's figures at its last look."""
    import matplotlib.colors as colors
    import matplotlib.pyplot as plt
    import numpy as np

    made = []
    a = plan.args
    for sq in (s.lower() for s in a.squares):
        here = [rows[k] for k in (row_key(sq, a.tours, 1, h) for h in plan.hashes) if k in rows]
        if not here:
            continue
        figures, values = heat_table(here)
        top = max(10.0, np.nanmax(values) if np.isfinite(values).any() else 10.0)
        fig, ax = plt.subplots(figsize=(max(11, 3 + 0.45 * len(figures)), 1.6 + 0.36 * len(here)))
        norm = colors.SymLogNorm(linthresh=1.0, vmin=0.0, vmax=top, base=10)
        cmap = plt.get_cmap("magma_r").copy()
        cmap.set_bad("#dddddd")
        image = ax.imshow(np.ma.masked_invalid(values), aspect="auto", cmap=cmap, norm=norm)
        ax.set_xticks(range(len(figures)), figures, rotation=40, ha="right", fontsize=9)
        ax.set_yticks(range(len(here)), ["%s (%d)" % (r.name, plan.catalog[r.name]["width"]) for r in here],
                      fontsize=9)
        bar = fig.colorbar(image, ax=ax, pad=0.02)
        if level_bits:
            bar.ax.axhline(level_bits, color="tab:blue", linewidth=2)
            bar.set_label("−log2 p at the last look (blue: the level %g)" % level)
            # The values past the level, written in their cells.
            for i in range(values.shape[0]):
                for j in range(values.shape[1]):
                    v = values[i, j]
                    if np.isfinite(v) and v >= level_bits:
                        ax.text(j, i, "%.2g" % v, ha="center", va="center", fontsize=7,
                                color="white" if norm(v) > 0.6 else "black")
        ax.set_title("−log2 p of each figure at %s, %s tours, 2^%d slots (grey: no value)"
                     % (sq, grouped(a.tours), a.bits), fontsize=11)
        made.append(("−log2 p of each hash and figure at %s" % sq, saved(fig, out, "heatmap_%s.png" % sq)))
    return made


def failure_pictures(documents, failing, level, level_bits, out):
    """For each failing hash, its deciding figure over the tours."""
    import matplotlib.pyplot as plt

    made = []
    for h in failing:
        r = h.worst
        points = [(t, v) for t, v in r.series(documents[r.file], r.figure) if v is not None]
        if not points:
            continue
        fig, ax = plt.subplots(figsize=(7, 3.6))
        xs = [t for t, _ in points]
        ys = [max(v, 1e-3) for _, v in points]
        ax.plot(xs, ys, marker=".", color="tab:red")
        ax.set_xscale("log")
        ax.set_yscale("log")
        if level_bits:
            ax.axhline(level_bits, color="tab:blue", linestyle="--", linewidth=1,
                       label="level %g, before the correction" % level)
            ax.legend(fontsize=8, loc="lower right")
        if r.first_flag:
            ax.axvline(r.first_flag, color="grey", linestyle=":", linewidth=1)
        ax.set_xlabel("tours")
        ax.set_ylabel("−log2 p, one look")
        ax.set_title("%s: %s at %s" % (h.entry["name"], r.figure, where(r)), fontsize=10)
        ax.grid(True, which="major", alpha=0.3)
        name = saved(fig, out, "fail_%s.png" % file_part(h.entry["name"]))
        made.append(("%s: its deciding figure over the tours" % h.entry["name"], name))
    return made


def spectrum_pictures(plan, rows, documents, level, level_bits, out):
    """For each wide hash, its spectrum at the last look of its longest run."""
    made = []
    for h in plan.hashes:
        here = [r for r in rows.values() if r.name == h]
        if plan.catalog[h]["width"] <= 32 or not here:
            continue
        r = max(here, key=lambda r: (r.tours, -r.seeds))
        spectrum = spectrum_of(documents[r.file], r.instance)
        if spectrum is None:
            continue
        name = spectrum_picture(h, r, spectrum, level, level_bits, out)
        made.append(("%s: the repeats of its values' and XORs' top and bottom w bits at every width w" % h, name))
    return made


def spectrum_picture(h, r, spectrum, level, level_bits, out):
    """Draws hash h's spectrum, of its row r; the file's name."""
    import matplotlib.pyplot as plt
    import numpy as np

    tours, wide, series = spectrum
    fig, ax = plt.subplots(figsize=(8, 4))
    for kind in SPECTRUM_KINDS:
        xs, ys = [], []
        for w, v in series[kind]:
            # A line only across consecutive widths: none from 64 to 128.
            if xs and w != xs[-1] + 1:
                xs.append(np.nan)
                ys.append(np.nan)
            xs.append(w)
            ys.append(np.nan if v is None else v)
        ax.plot(xs, ys, marker=".", label=SPECTRUM_LABELS[kind])
    known = [v for kind in SPECTRUM_KINDS for _, v in series[kind] if v is not None]
    if known and max(known) > 50:
        # A failing width dwarfs the rest: linear to 10, logarithmic past it.
        ax.set_yscale("symlog", linthresh=10)
    ax.set_ylim(bottom=0)
    if level_bits:
        ax.axhline(level_bits, color="tab:blue", linestyle="--", linewidth=1,
                   label="level %g, before the correction" % level)
    ax.legend(fontsize=8)
    ax.set_xlabel("width w (bits)")
    ax.set_ylabel("−log2 p of the repeats, one look")
    ax.set_title("%s: repeats of w bits at %s, %s tours%s" % (
        h, r.square, grouped(tours), "" if wide else " (no width above 32 at these tours)"), fontsize=10)
    ax.grid(True, alpha=0.3)
    return saved(fig, out, "spectrum_%s.png" % file_part(h))


# --- The command ---------------------------------------------------------------


def count(text):
    try:
        value = float(text.replace(",", "")) if any(c in text for c in "eE.") else int(text.replace(",", ""))
    except ValueError:
        raise argparse.ArgumentTypeError("not a count: %r" % text)
    # 1e400 reads as an infinite float, which has no int.
    if value < 0 or value == float("inf") or value != int(value):
        raise argparse.ArgumentTypeError("not a count: %r" % text)
    return int(value)


def default_memory():
    try:
        with open("/proc/meminfo", encoding="utf-8") as f:
            for line in f:
                if line.startswith("MemAvailable:"):
                    return max(2, int(line.split()[1]) * 1024 // GIB - 1)
    except (OSError, ValueError):
        pass
    return 8


def build_lab(top, say):
    build = os.path.join(top, "build", "release")
    try:
        if not os.path.exists(os.path.join(build, "CMakeCache.txt")):
            say("results: configuring the release build")
            subprocess.run(["cmake", "--preset", "release"], cwd=top, check=True, stdout=sys.stderr)
        subprocess.run(["cmake", "--build", "--preset", "release", "--target", "leaptrail-lab"], cwd=top, check=True,
                       stdout=sys.stderr)
    except OSError as e:
        raise Failure("the build failed (cmake: %s)" % reason(e))
    return os.path.join(build, "leaptrail-lab")


class Parser(argparse.ArgumentParser):
    """argparse, its usage errors in one line and its help's write errors
    raised (some versions drop them)."""

    def print_help(self, file=None):
        out = file or sys.stdout
        out.write(self.format_help())
        out.flush()

    def error(self, message):
        self.exit(2, "%s: error: %s\n" % (self.prog, message))


EPILOG = """\
raw/ keeps every run's output: a file goes only once each of its rows (a hash
at a square, tours, seeds and bits) has been made again into another file, so
the rows of other plans, figures versions and bits stay, and the page shows
the rows of its own plan and bits made under the lab's figures version (its
--version), by whatever build. A row made before the figures had a version is
stale. A raw file that cannot be read, or is not a lab document, is named and
its rows are made again (--page-only: counted as not made).

exit status: 0 done; 1 the build, the lab or one of its runs failed; 2 a bad
argument, or a raw/index.json, --lab or output folder that cannot be used
(checked before any run); 74 standard output or standard error could not be
written; 130 interrupted (the finished runs are kept)."""


SQUARE = re.compile(r"[a-hA-H][1-8]\Z")


def launcher_words(text):
    try:
        words = shlex.split(text)
    except ValueError as e:
        raise argparse.ArgumentTypeError("not a command: %r (%s)" % (text, e))
    if not words:
        raise argparse.ArgumentTypeError("names no command")
    return words


def parse(argv, top):
    p = Parser(prog="results/run", formatter_class=argparse.RawDescriptionHelpFormatter, epilog=EPILOG,
               description="Runs the catalog of leaptrail-lab and writes the results page from the raw outputs;\n"
               "a second call runs only what is missing or stale.")
    p.add_argument("--out", default=os.path.join(top, "results"), help="the results folder (default: results/)")
    p.add_argument("--lab", help="a leaptrail-lab to use instead of building the release one")
    p.add_argument("--hash", type=lambda s: [h for h in s.split(",") if h], help="these hashes of the catalog only")
    p.add_argument("--squares", type=lambda s: s.split(","), default=["a8", "d4", "h1"],
                   help="start squares a1 to h8, the first for the long and the seeded runs (default: a8,d4,h1)")
    p.add_argument("--tours", type=count, default=1_000_000_000, help="tours of each square (default: 1e9)")
    p.add_argument("--long-tours", type=count, default=10_000_000_000,
                   help="tours of the long run at the first square, 0 for none (default: 1e10)")
    p.add_argument("--seeds", type=int, default=4, help="seeds of each seeded hash at the first square (default: 4)")
    p.add_argument("--bits", type=int, default=27, help="slot-table bits, 8 to 30 (default: the lab's, 27)")
    p.add_argument("--memory", type=int, default=None, help="GiB a run may take, at least 1 (default: what is free, less 1)")
    p.add_argument("--threads", type=int, default=None, help="threads of each run, 1 to 1024 (default: the lab's)")
    p.add_argument("--long-launcher", type=launcher_words, default=[],
                   help="the long run under this launcher, one run across its processes: an MPI launcher's "
                   "command and its options, such as \"mpirun -np 8 --hostfile hosts\" (read as a shell reads "
                   "words, run without a shell)")
    p.add_argument("--page-only", action="store_true",
                   help="run nothing: write the page from the rows there are, naming those the plan still lacks")
    args = p.parse_args(argv)
    # The lab's own bounds, so that a run far into the plan does not fail on them.
    if not 8 <= args.bits <= 30:
        p.error("--bits must be 8 to 30")
    bad = [s for s in args.squares if not SQUARE.match(s)]
    if args.squares == [""]:
        p.error("--squares names no square")
    if bad:
        p.error("--squares: not a square a1 to h8: %s" % ", ".join(repr(s) for s in bad))
    if args.threads is not None and not 1 <= args.threads <= 1024:
        p.error("--threads must be 1 to 1024")
    if args.memory is not None and args.memory < 1:
        p.error("--memory must be at least 1 (GiB)")
    if args.memory is None:
        args.memory = default_memory()
    if not 1 <= args.seeds <= 64:
        p.error("--seeds must be 1 to 64")
    if args.tours < 1:
        p.error("--tours must be at least 1")
    # Left out, --hash is every hash; given, it names at least one.
    if args.hash == []:
        p.error("--hash names no hash")
    return args


class Closed:
    """A standard stream the command was started without (sys holds None):
    a write fails as on a closed descriptor, and there is nothing to flush."""

    def write(self, text):
        raise OSError(errno.EBADF, os.strerror(errno.EBADF))

    def flush(self):
        pass


def quiet(stream_name):
    """A standard stream refused a write: nothing more goes to it, not even
    the interpreter's last flush."""
    try:
        setattr(sys, stream_name, open(os.devnull, "w"))
    except OSError:
        pass


def write_failed(e):
    try:
        print("results/run: write error: %s" % reason(e), file=sys.stderr, flush=True)
    except OSError:
        quiet("stderr")
    quiet("stdout")
    return OUTPUT_FAILED


def run(argv, top):
    lost = []
    # Started with standard error closed: nothing is said (print would send it to standard output), and
    # a call that had something to say ends with 74.
    if sys.stderr is None:
        lost.append(True)
        quiet("stderr")
    if sys.stdout is None:
        sys.stdout = Closed()
    try:
        args = parse(argv, top)
    except OSError as e:  # --help's text
        return write_failed(e)

    def say(text):
        if lost:
            return
        try:
            print(text, file=sys.stderr, flush=True)
        except OSError:
            # The runs go on: their raw outputs are what the call makes.
            lost.append(True)
            quiet("stderr")

    status = run_plan(args, argv, top, say)
    return OUTPUT_FAILED if status == 0 and lost else status


def run_plan(args, argv, top, say):
    try:
        lab = os.path.abspath(args.lab) if args.lab else None
        if lab:
            check_lab(lab)
        # Before the build and any run: a folder that cannot be written ends the call now.
        store = Store(args.out, say, args.page_only)
        if not lab:
            lab = build_lab(top, say)
        catalog = read_catalog(lab, args.bits)
        plan = Plan(args, catalog)
        lab = Lab(lab)
        started = time.monotonic()
        runs = 0
        if not args.page_only:
            runs += run_missing(plan.squares_stage(), plan, store, lab, say)
            runs += run_missing(plan.seeds_stage(), plan, store, lab, say)
            rows, _, _ = read_rows(plan, store, lab.figures)
            runs += run_missing(plan.long_stage(passed_at(rows, args.squares[0].lower(), args.tours)), plan, store,
                                lab, say, args.long_launcher)
        # The command that makes the page's plan, which --page-only only writes.
        shown = ["results/run"] + [a for a in argv if a != "--page-only"]
        try:
            write_page(plan, store, lab.figures, " ".join(shlex.quote(a) for a in shown), args.out)
        except OSError as e:
            raise BadInput("cannot write the page in %s: %s" % (args.out, reason(e)))
        done = "%d run%s made" % (runs, "" if runs == 1 else "s") if runs else "every row was up to date"
        say("results: %s; the page is %s (%.0f s)" % (
            "no run made (--page-only)" if args.page_only else done,
            os.path.join(args.out, "README.md"), time.monotonic() - started))
        return 0
    except Failure as e:
        say("results/run: %s" % e)
        return e.status
    except subprocess.CalledProcessError as e:
        say("results/run: the build failed (%s)" % e)
        return 1
    except KeyboardInterrupt:
        say("results/run: interrupted; the finished runs are kept")
        return 130
