"""results/run end to end on small runs: the page, its pictures and raw files,
the table against the raw documents, what a second call redoes and what later
calls keep, and the files, folders and arguments it refuses."""
import gzip
import json
import math
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
RUN = os.path.join(os.path.dirname(HERE), "run")
sys.path.insert(0, os.path.dirname(HERE))
import leaptrail_results as results  # noqa: E402

LAB = os.environ.get("LEAPTRAIL_LAB", "")
HASHES = ["CRC32", "XXH3", "XXH64"]
SMALL = ["--squares", "a8,h1", "--tours", "20000", "--long-tours", "40000", "--seeds", "2", "--bits", "16",
         "--memory", "4", "--threads", "2"]


# The start of a stand-in lab: the real one's catalog and version, and no run.
PASS_THROUGH = '#!/bin/sh\ncase "$1" in --list|--version) exec %s "$@";; esac\n'


def catalog_or_skip(test):
    if not os.access(LAB, os.X_OK):
        test.skipTest("no leaptrail-lab built (LEAPTRAIL_LAB unset)")
    catalog = results.read_catalog(LAB, 16)
    absent = [h for h in HASHES if h not in catalog]
    if absent:
        test.skipTest("the lab was built without %s (libxxhash-dev)" % ", ".join(absent))
    return catalog


def table(page, heading):
    """The rows of the table under a heading, as lists of cells."""
    section = page.split(heading, 1)[1].split("\n## ", 1)[0]
    lines = [l for l in section.splitlines() if l.startswith("| ") and not l.startswith("| hash")]
    return [[c.strip() for c in l.strip("|").split("|")] for l in lines]


def linked_file(cell):
    m = re.search(r"\(raw/([^)]+)\)", cell)
    return m.group(1)


class Snapshot:
    """The bytes and times of every file of a results folder."""

    def __init__(self, folder):
        self.files = {}
        for root, _, names in os.walk(folder):
            for n in names:
                p = os.path.join(root, n)
                with open(p, "rb") as f:
                    self.files[os.path.relpath(p, folder)] = (f.read(), os.stat(p).st_mtime_ns)


class EndToEnd(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.out = tempfile.mkdtemp(prefix="results-test-")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.out, ignore_errors=True)

    def call(self, *extra):
        p = subprocess.run([RUN, "--lab", LAB, "--out", self.out, "--hash", ",".join(HASHES)] + SMALL + list(extra),
                           capture_output=True, text=True, check=False)
        self.assertEqual(p.returncode, 0, p.stderr)
        return p.stderr

    def test_the_page_agrees_with_its_raw_runs_and_a_second_call_redoes_nothing(self):
        catalog = catalog_or_skip(self)
        said = self.call()
        # Two squares, two seeds of the seeded XXH3 and XXH64, the long run:
        # one run a hash at 4 GiB.
        self.assertIn("results: 11 runs made", said)
        page = self.page_with_its_pictures()
        index, documents = self.raw_documents()
        failing = self.failing_rows(page, documents)
        passing = self.passing_rows(page, catalog, documents)
        self.check_speeds(index, documents, passing, failing)
        before = self.second_call_redoes_nothing()
        remade = self.another_library_remakes_its_rows(before)
        self.larger_plan_names_what_it_lacks(remade)

    def page_with_its_pictures(self):
        page = open(os.path.join(self.out, "README.md"), encoding="utf-8").read()
        for picture in ("heatmap_a8.png", "heatmap_h1.png", "fail_CRC32.png"):
            with open(os.path.join(self.out, picture), "rb") as f:
                self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n", picture)
            self.assertIn("](%s)" % picture, page)
        return page

    def raw_documents(self):
        """raw/index.json, which names every raw file, and each file's document."""
        raw = os.path.join(self.out, "raw")
        index = json.load(open(os.path.join(raw, "index.json"), encoding="utf-8"))
        self.assertEqual(sorted(index), sorted(n for n in os.listdir(raw) if n.endswith(".json.gz")))
        documents = {}
        for name in index:
            with gzip.open(os.path.join(raw, name), "rt", encoding="utf-8") as f:
                documents[name] = json.load(f)
            self.assertFalse(documents[name]["end"]["interrupted"], name)
        return index, documents

    @staticmethod
    def verdict(documents, file, name):
        return next(v for v in documents[file]["verdicts"] if v["hash"] == name)

    def failing_rows(self, page, documents):
        failing = table(page, "## Failing")
        self.assertEqual([r[0] for r in failing], ["CRC32"])
        name, width, where, figure, flagged, bits, ns, ns_alone, link = failing[0]
        v = self.verdict(documents, linked_file(link), name)
        self.assertTrue(v["distinguishable"])
        self.assertEqual(figure, "`%s`" % v["figure"])
        self.assertEqual(flagged, "%s tours" % results.grouped(v["first_flag_tours"]))
        self.assertEqual(bits, results.bits_text(v["log2p"]))
        self.assertEqual(width, "32")
        self.assertEqual(where, "a8, h1, a8 (40,000 tours)")
        return failing

    def passing_rows(self, page, catalog, documents):
        passing = table(page, "## Passing")
        self.assertEqual(sorted(r[0] for r in passing), ["XXH3", "XXH64"])
        self.assertEqual([r[1] for r in passing], [str(catalog[r[0]]["width"]) for r in passing])
        for name, width, seeded, ns, ns_alone, runs, extreme, link in passing:
            file = linked_file(link)
            self.assertFalse(self.verdict(documents, file, name)["distinguishable"])
            # A passing hash's link is its longest run, the long one.
            self.assertEqual(documents[file]["provenance"]["tours"], 40000)
        # Fastest alone first.
        alone_speeds = [float(r[4]) for r in passing]
        self.assertEqual(alone_speeds, sorted(alone_speeds))
        for name in ("XXH64", "XXH3"):
            seeded = next(r for r in passing if r[0] == name)
            self.assertEqual((seeded[2], seeded[5]), ("yes", "4"), name)
        return passing

    def check_speeds(self, index, documents, passing, failing):
        """Both speeds are the first square's run at its tours."""
        def speed(file, name):
            return next(s for s in documents[file]["speeds"] if s["hash"] == name)["ns_per_key"]

        def alone(file, name):
            hashes = documents[file]["provenance"]["speeds_alone"]["hashes"]
            return next(s for s in hashes if s["hash"] == name)["ns_per_key"]

        a8 = {h: next(n for n, e in index.items() if e["square"] == "a8" and e["tours"] == 20000 and e["seeds"] == 1
                      and h in e["hashes"]) for h in HASHES}
        for r in passing + failing:
            self.assertEqual(r[3 if r in passing else 6], results.ns_text(speed(a8[r[0]], r[0])), r[0])
            self.assertEqual(r[4 if r in passing else 7], results.ns_text(alone(a8[r[0]], r[0])), r[0])

    def second_call_redoes_nothing(self):
        before = Snapshot(self.out)
        said = self.call()
        self.assertIn("every row was up to date", said)
        after = Snapshot(self.out)
        self.assertEqual(sorted(before.files), sorted(after.files))
        for f in before.files:
            if f.startswith("raw"):
                self.assertEqual(before.files[f], after.files[f], f)
            else:
                self.assertEqual(before.files[f][0], after.files[f][0], f)
        return before

    def another_library_remakes_its_rows(self, before):
        """A hash whose library is not the one that made its rows: those rows
        alone are made again, and the files they stood on go."""
        path = os.path.join(self.out, "raw", "index.json")
        index = json.load(open(path, encoding="utf-8"))
        stale = sorted(n for n, e in index.items() if "XXH3" in e["hashes"])
        for n in stale:
            index[n]["hashes"]["XXH3"] = index[n]["hashes"]["XXH3"].replace("0.8", "0.7")
        with open(path, "w", encoding="utf-8") as f:
            json.dump(index, f)
        said = self.call()
        # XXH3 at both squares, under both seeds, over the long run.
        self.assertIn("results: 4 runs made", said)
        self.assertEqual(said.count("run 1 of 1: XXH3 "), 4)
        remade = Snapshot(self.out)
        for f in before.files:
            if f.startswith("raw/") and f != "raw/index.json" and f[4:] not in stale:
                self.assertEqual(before.files[f], remade.files[f], f)
        return remade

    def larger_plan_names_what_it_lacks(self, remade):
        """A plan larger than the rows there are: written, nothing run, and
        the page names what it lacks."""
        p = subprocess.run([RUN, "--lab", LAB, "--out", self.out, "--hash", ",".join(HASHES), "--page-only"]
                           + SMALL[:1] + ["a8,h1,d4"] + SMALL[2:], capture_output=True, text=True, check=False)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertIn("no run made (--page-only)", p.stderr)
        page = open(os.path.join(self.out, "README.md"), encoding="utf-8").read()
        self.assertIn("**3 rows of the plan are not made yet**: d4, 20,000 tours (CRC32, XXH3, XXH64).",
                      page)
        self.assertIn("    results/run --lab", page)
        self.assertNotIn("--page-only", page)
        self.assertEqual(Snapshot(self.out).files["raw/index.json"], remade.files["raw/index.json"])

    def test_a_run_cut_short_keeps_nothing_of_itself(self):
        catalog_or_skip(self)
        out = tempfile.mkdtemp(prefix="results-test-")
        self.addCleanup(shutil.rmtree, out, True)
        # A lab that fails: the command says so with status 1, and no raw file
        # or index entry stands for the run.
        fake = os.path.join(out, "lab")
        with open(fake, "w", encoding="utf-8") as f:
            f.write(PASS_THROUGH % LAB + "exit 1\n")
        os.chmod(fake, 0o755)
        p = subprocess.run([RUN, "--lab", fake, "--out", out, "--hash", "CRC32"] + SMALL, capture_output=True,
                           text=True, check=False)
        self.assertEqual(p.returncode, 1)
        self.assertIn("the lab ended with status 1", p.stderr)
        self.assertEqual(os.listdir(os.path.join(out, "raw")), [])


def call(out, *args, lab=None, stderr=subprocess.PIPE):
    """results/run on a results folder of its own."""
    threads = [] if "--threads" in args else ["--threads", "2"]
    return subprocess.run([RUN, "--lab", lab or LAB, "--out", out] + threads + list(args),
                          stdout=subprocess.PIPE, stderr=stderr, text=True, check=False)


def raw_files(out):
    """name -> bytes of each raw output, and the index's entries."""
    raw = os.path.join(out, "raw")
    with open(os.path.join(raw, "index.json"), encoding="utf-8") as f:
        index = json.load(f)
    files = {}
    for n in os.listdir(raw):
        if n.endswith(".json.gz"):
            with open(os.path.join(raw, n), "rb") as f:
                files[n] = f.read()
    return files, index


def read_page(out):
    with open(os.path.join(out, "README.md"), encoding="utf-8") as f:
        return f.read()


def stale(out, name, hashes):
    """Says in the index that the file's rows of these hashes came from
    another version of their library."""
    path = os.path.join(out, "raw", "index.json")
    with open(path, encoding="utf-8") as f:
        index = json.load(f)
    for h in hashes:
        index[name]["hashes"][h] += " (another version)"
    with open(path, "w", encoding="utf-8") as f:
        json.dump(index, f)


def unwritable_folder(test):
    """A folder this process cannot write in, even as root."""
    if os.geteuid() != 0:
        folder = tempfile.mkdtemp(prefix="results-test-")
        os.chmod(folder, 0o555)
        test.addCleanup(shutil.rmtree, folder, True)
        test.addCleanup(os.chmod, folder, 0o755)
        return folder
    try:
        fd, probe = tempfile.mkstemp(dir="/sys/kernel")
        os.close(fd)
        os.remove(probe)
    except OSError:
        return "/sys/kernel"
    test.skipTest("no folder that root cannot write in")


class Keeping(unittest.TestCase):
    """A raw output goes only once every row it holds is made again."""

    def setUp(self):
        catalog_or_skip(self)
        self.out = tempfile.mkdtemp(prefix="results-test-")
        self.addCleanup(shutil.rmtree, self.out, True)

    def run_ok(self, *args):
        p = call(self.out, *args)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertNotIn("Traceback", p.stderr)
        return p.stderr

    def test_smaller_plans_leave_every_raw_output_of_the_whole_plan(self):
        whole = ["--hash", ",".join(HASHES)] + SMALL
        self.assertIn("results: 11 runs made", self.run_ok(*whole))
        files, index = raw_files(self.out)
        page = read_page(self.out)
        self.assertEqual(len(files), 11)
        smaller = [
            # other bits, and the same square, tours and hash as a file of the whole plan
            (["--hash", "CRC32", "--squares", "a8", "--tours", "20000", "--long-tours", "0", "--seeds", "1",
              "--bits", "17", "--memory", "4"], "1 run made", 11),
            # other hashes and tours at the same bits
            (["--hash", "XXH3,FNV-1a", "--squares", "h1", "--tours", "10000", "--long-tours", "0", "--seeds", "1",
              "--bits", "16", "--memory", "4"], "2 runs made", 12),
            # a subset of the whole plan: nothing to run, and the page shows only that subset
            (["--hash", "XXH64", "--squares", "h1", "--tours", "20000", "--long-tours", "0", "--seeds", "1",
              "--bits", "16", "--memory", "4"], "every row was up to date", 13),
        ]
        for args, said, aside in smaller:
            with self.subTest(args=" ".join(args)):
                self.assertIn("results: " + said, self.run_ok(*args))
                now, now_index = raw_files(self.out)
                for name in files:
                    self.assertEqual(now.get(name), files[name], name)
                    self.assertEqual(now_index.get(name), index[name], name)
                self.assertIn("raw/ keeps %d other raw outputs, of other plans, figures versions or bits" % aside,
                              read_page(self.out))
        self.assertEqual([r[0] for r in table(read_page(self.out), "## Passing")], ["XXH64"])
        self.assertEqual([r[5] for r in table(read_page(self.out), "## Passing")], ["1"])
        # The whole plan's page again, from its own rows only.
        self.assertIn("every row was up to date", self.run_ok(*whole))
        again = read_page(self.out)
        self.assertEqual(table(again, "## Passing"), table(page, "## Passing"))
        self.assertEqual(table(again, "## Failing"), table(page, "## Failing"))
        self.assertIn("raw/ keeps 3 other raw outputs", again)
        self.assertIn("raw/ keeps no other raw output", page)

    def test_a_file_of_several_rows_goes_once_each_of_them_is_made_again(self):
        # Room for both hashes in one run.
        plan = ["--hash", "CRC32,XXH3", "--squares", "a8", "--tours", "20000", "--long-tours", "0", "--seeds", "1",
                "--bits", "16", "--memory", "8"]
        self.assertIn("results: 1 run made", self.run_ok(*plan))
        files, _ = raw_files(self.out)
        (both,) = files
        self.run_ok(*(plan[:-4] + ["--bits", "17", "--memory", "8"]))
        stale(self.out, both, ["XXH3"])
        self.assertIn("results: 1 run made", self.run_ok(*plan))
        # XXH3 is made again alone; CRC32 still stands on the first file.
        now, index = raw_files(self.out)
        self.assertEqual(now[both], files[both])
        links = {r[0]: linked_file(r[-1]) for r in table(read_page(self.out), "## Passing")
                 + table(read_page(self.out), "## Failing")}
        self.assertEqual(links["CRC32"], both)
        self.assertNotEqual(links["XXH3"], both)
        self.assertEqual(list(index[links["XXH3"]]["hashes"]), ["XXH3"])
        self.assertEqual(len(now), 3)
        stale(self.out, both, ["CRC32"])
        self.assertIn("results: 1 run made", self.run_ok(*plan))
        now, index = raw_files(self.out)
        self.assertNotIn(both, now)
        self.assertNotIn(both, index)
        self.assertEqual(sorted(now), sorted(index))
        self.assertEqual(len(now), 3)  # the two made again, and the one at 17 bits


class FiguresVersion(unittest.TestCase):
    """A row stands while the lab's figures version is the one it was made
    under, whatever build of the lab runs."""

    PLAN = ["--hash", "CRC32", "--squares", "a8", "--tours", "20000", "--long-tours", "0", "--seeds", "1",
            "--bits", "16", "--memory", "4"]

    def setUp(self):
        catalog_or_skip(self)
        self.out = tempfile.mkdtemp(prefix="results-test-")
        self.addCleanup(shutil.rmtree, self.out, True)

    def run_ok(self, lab=None):
        p = call(self.out, *self.PLAN, lab=lab)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertNotIn("Traceback", p.stderr)
        return p.stderr

    def test_another_build_keeps_the_rows_and_another_figures_version_makes_them_again(self):
        version = int(re.search(r", figures (\d+)$", subprocess.run([LAB, "--version"], capture_output=True,
                                                                     text=True, check=True).stdout).group(1))
        self.assertIn("results: 1 run made", self.run_ok())
        files, index = raw_files(self.out)
        (name,) = files
        made_by = index[name]["build"]
        self.assertEqual(index[name]["figures"], version)
        # Another build of the same figures: the same program, other bytes.
        other = os.path.join(self.out, "other-lab")
        shutil.copy(LAB, other)
        with open(other, "ab") as f:
            f.write(b"\0")
        self.assertNotEqual(results.build_id(other), made_by)
        self.assertIn("every row was up to date", self.run_ok(lab=other))
        self.assertEqual(raw_files(self.out), (files, index))
        page = read_page(self.out)
        self.assertIn("that the lab made under figures version %d at 2^16 slots;" % version, page)
        self.assertIn("- figures version %d\n- lab build %s (" % (version, made_by), page)
        self.assertEqual([r[0] for r in table(page, "## Failing")], ["CRC32"])

        path = os.path.join(self.out, "raw", "index.json")
        for what, change in (("another figures version", lambda e: dict(e, figures=version - 1)),
                             ("made before the figures had a version", lambda e: {k: v for k, v in e.items()
                                                                                  if k != "figures"}),
                             ("a figures version of null", lambda e: dict(e, figures=None))):
            with self.subTest(what):
                _, index = raw_files(self.out)
                index[name] = change(index[name])
                with open(path, "w", encoding="utf-8") as f:
                    json.dump(index, f)
                p = call(self.out, *(self.PLAN + ["--page-only"]))
                self.assertEqual(p.returncode, 0, p.stderr)
                self.assertIn("**1 row of the plan is not made yet**: a8, 20,000 tours (CRC32).", read_page(self.out))
                said = self.run_ok(lab=other)
                self.assertIn("results: 1 run made", said)
                # Stale, not damaged: nothing is said of the file.
                self.assertNotIn("results/run: ", said)
                now, index = raw_files(self.out)
                self.assertEqual(list(now), [name])
                self.assertEqual((index[name]["figures"], index[name]["build"]), (version, results.build_id(other)))

    def test_a_lab_without_a_figures_version_is_refused(self):
        marker = os.path.join(self.out, "ran")
        lab = os.path.join(self.out, "lab")
        with open(lab, "w", encoding="utf-8") as f:
            f.write('#!/bin/sh\ncase "$1" in --list) exec %s "$@";; --version) echo "leaptrail-lab 1.0.0"; exit 0;; '
                    'esac\ntouch %s\nexit 1\n' % (LAB, marker))
        os.chmod(lab, 0o755)
        for page_only in ([], ["--page-only"]):
            with self.subTest(page_only=page_only):
                p = call(self.out, *(self.PLAN + page_only), lab=lab)
                self.assertEqual(p.returncode, 1, p.stderr)
                self.assertEqual(p.stderr, "results/run: %s --version gives no version of its figures: "
                                 "'leaptrail-lab 1.0.0'\n" % lab)
                self.assertFalse(os.path.exists(marker), "a run began")


STORED = os.path.join(HERE, "data", "stored_row", "raw")


def figures_of(document):
    """What a run says of its hashes, without what varies from run to run
    (its timings) or from build to build of the same figures (its path, its
    memory, its version), floats to 12 digits, as another compiler may round
    their last bits otherwise."""

    def rounded(v):
        if isinstance(v, float):
            return float("%.12g" % v)
        if isinstance(v, list):
            return [rounded(x) for x in v]
        if isinstance(v, dict):
            return {k: rounded(x) for k, x in v.items()}
        return v

    p = document["provenance"]
    run = {k: p[k] for k in ("square", "tours", "bits", "every", "key", "level", "figures_version")}
    run["hashes"] = [h["name"] for h in p["hashes"]]
    return rounded(dict({k: document.get(k) for k in ("reports", "full_width", "full_width_notes", "verdicts",
                                                       "across_seeds", "end")}, run=run))


class StoredRow(unittest.TestCase):
    """A row kept from an earlier build is what this build makes of its
    command again: what lets rows of one figures version stand across
    builds."""

    def test_this_build_makes_the_stored_row_again(self):
        if not os.access(LAB, os.X_OK):
            self.skipTest("no leaptrail-lab built (LEAPTRAIL_LAB unset)")
        with open(os.path.join(STORED, "index.json"), encoding="utf-8") as f:
            ((name, entry),) = json.load(f).items()
        with gzip.open(os.path.join(STORED, name), "rt", encoding="utf-8") as f:
            stored = json.load(f)
        self.assertEqual(results.figures_version(LAB), entry["figures"],
                         "the lab's figures are of another version than the stored row's: make the row again with "
                         "results/run --out DIR --hash CRC32 --squares a8 --tours 20000 --long-tours 0 --seeds 1 "
                         "--bits 16 --memory 4 --threads 2, and put DIR/raw in %s" % STORED)
        cmd = shlex.split(entry["command"])
        made = subprocess.run([LAB] + cmd[1:], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=True).stdout
        made = json.loads(made)
        self.assertGreater(len(stored["reports"]), 1)
        self.assertEqual(figures_of(made), figures_of(stored))


class BadInputs(unittest.TestCase):
    """A file, folder or argument the command cannot use: one line, status 2,
    and no run begun."""

    def setUp(self):
        catalog_or_skip(self)
        self.out = tempfile.mkdtemp(prefix="results-test-")
        self.addCleanup(shutil.rmtree, self.out, True)
        # A lab that leaves a mark when it is asked to run.
        self.marker = os.path.join(self.out, "ran")
        self.lab = os.path.join(self.out, "lab")
        with open(self.lab, "w", encoding="utf-8") as f:
            f.write(PASS_THROUGH % LAB + "touch %s\nexit 1\n" % self.marker)
        os.chmod(self.lab, 0o755)

    def folder(self, index=None, raw=None):
        out = tempfile.mkdtemp(dir=self.out)
        if raw:
            os.symlink(raw, os.path.join(out, "raw"))
        if index is not None:
            os.makedirs(os.path.join(out, "raw"))
            with open(os.path.join(out, "raw", "index.json"), "w", encoding="utf-8") as f:
                f.write(index)
        return out

    def test_each_gives_one_line_and_status_2(self):
        good = '{"a8_20000_bits16_18ca10f1.json.gz": {"bits": 16, '
        cases = [
            # what, the results folder, the arguments, words of the line
            ("cut index", lambda: self.folder(index=good), [], "index.json cannot be read"),
            ("empty index", lambda: self.folder(index=""), [], "index.json cannot be read"),
            ("index of no entries", lambda: self.folder(index="[1, 2]"), [], "index.json cannot be read"),
            ("read-only folder", lambda: unwritable_folder(self), [], "cannot write in"),
            ("read-only raw folder", lambda: self.folder(raw=unwritable_folder(self)), [], "cannot write in"),
            ("folder that is a file", lambda: self.lab, [], "cannot write in"),
            ("infinite tours", self.folder, ["--tours", "1e400"], "--tours: not a count"),
            ("infinite long tours", self.folder, ["--long-tours", "1e400"], "--long-tours: not a count"),
            ("empty hash list", self.folder, ["--hash", ""], "--hash names no hash"),
            ("hash list of commas", self.folder, ["--hash", ",,"], "--hash names no hash"),
            ("unknown hash", self.folder, ["--hash", "CRC32,NoSuchHash"], "no such hash"),
            ("no such lab", self.folder, ["--lab", os.path.join(self.out, "nothing")], "no such program"),
            # the lab's own bounds, found before its first run rather than at it
            ("bits past the lab's", self.folder, ["--bits", "99"], "--bits must be 8 to 30"),
            ("bits below the lab's", self.folder, ["--bits", "7"], "--bits must be 8 to 30"),
            ("a square off the board", self.folder, ["--squares", "a8,z9"], "not a square a1 to h8: 'z9'"),
            ("a square of three letters", self.folder, ["--squares", "a10"], "not a square a1 to h8: 'a10'"),
            ("a square left empty", self.folder, ["--squares", "a8,,h1"], "not a square a1 to h8: ''"),
            ("no square", self.folder, ["--squares", ""], "--squares names no square"),
            ("negative threads", self.folder, ["--threads", "-3"], "--threads must be 1 to 1024"),
            ("no thread", self.folder, ["--threads", "0"], "--threads must be 1 to 1024"),
            ("negative memory", self.folder, ["--memory", "-1"], "--memory must be at least 1"),
            ("no memory", self.folder, ["--memory", "0"], "--memory must be at least 1"),
        ]
        for what, make, args, words in cases:
            with self.subTest(what):
                for page_only in ([], ["--page-only"]):
                    out = make()
                    p = call(out, "--hash", "CRC32", *(SMALL + args + page_only), lab=self.lab)
                    self.assertEqual(p.returncode, 2, p.stderr)
                    self.assertNotIn("Traceback", p.stderr)
                    self.assertEqual(len(p.stderr.splitlines()), 1, p.stderr)
                    self.assertTrue(p.stderr.startswith("results/run: "), p.stderr)
                    self.assertIn(words, p.stderr)
                    self.assertFalse(os.path.exists(self.marker), "a run began")


class Damaged(unittest.TestCase):
    """A raw file that cannot be read is named, and its rows made again."""

    PLAN = ["--hash", "CRC32", "--squares", "a8", "--tours", "20000", "--long-tours", "0", "--seeds", "1",
            "--bits", "16", "--memory", "4"]

    @staticmethod
    def doctored(change):
        """A damage that leaves valid gzipped JSON: the document as change
        makes it."""

        def damage(body):
            document = json.loads(gzip.decompress(body))
            return gzip.compress(json.dumps(change(document)).encode())

        return damage

    @staticmethod
    def without(document, section, key=None):
        """The document without a section, or without a key of each of its entries."""
        if key is None:
            del document[section]
        else:
            for e in document[section]:
                del e[key]
        return document

    @staticmethod
    def timed_alone(document, ns):
        """The document with its speeds alone of each hash ns, or (None) with none of its hashes'."""
        alone = document["provenance"]["speeds_alone"]
        if ns is None:
            del alone["hashes"]
        for s in alone.get("hashes", []):
            s["ns_per_key"] = ns
        return document

    @staticmethod
    def made_under(document, version):
        """The document as if made under another figures version (None: none)."""
        if version is None:
            del document["provenance"]["figures_version"]
        else:
            document["provenance"]["figures_version"] = version
        return document

    def test_a_cut_or_empty_raw_file_is_named_and_made_again(self):
        catalog_or_skip(self)
        damages = {
            "cut": lambda body: body[:len(body) // 2],
            "empty": lambda body: b"",
            "not gzip": lambda body: b"{}",
            # gzipped JSON that is not a lab document
            "an empty object": self.doctored(lambda d: {}),
            "a list": self.doctored(lambda d: [1, 2]),
            "no verdicts": self.doctored(lambda d: self.without(d, "verdicts")),
            "no provenance": self.doctored(lambda d: self.without(d, "provenance")),
            "no reports": self.doctored(lambda d: self.without(d, "reports")),
            "the hash's verdict gone": self.doctored(lambda d: dict(d, verdicts=[])),
            "a verdict without its figure": self.doctored(lambda d: self.without(d, "verdicts", "figure")),
            "a verdict without its -log2 p": self.doctored(lambda d: self.without(d, "verdicts", "log2p")),
            "a report without its figures": self.doctored(lambda d: self.without(d, "reports", "figures")),
            "speeds of text": self.doctored(lambda d: dict(d, speeds=[dict(s, ns_per_key="fast")
                                                                      for s in d["speeds"]])),
            "a figures version of text": self.doctored(lambda d: self.made_under(d, "2")),
            "speeds alone of text": self.doctored(lambda d: self.timed_alone(d, "fast")),
            "speeds alone of no hashes": self.doctored(lambda d: self.timed_alone(d, None)),
            # a file whose figures version is not its index entry's: its rows are stale
            "no figures version": self.doctored(lambda d: self.made_under(d, None)),
            "another figures version": self.doctored(lambda d: self.made_under(d, 1)),
        }
        words = {"no figures version": " was made before the lab's figures had a version, not under figures version",
                 "another figures version": " was made under figures version 1, not under figures version"}
        for damage, make in damages.items():
            with self.subTest(damage):
                out = tempfile.mkdtemp(prefix="results-test-")
                self.addCleanup(shutil.rmtree, out, True)
                self.assertEqual(call(out, *self.PLAN).returncode, 0)
                files, _ = raw_files(out)
                (name,) = files
                path = os.path.join(out, "raw", name)
                with open(path, "wb") as f:
                    f.write(make(files[name]))
                for args, said in ((["--page-only"], "count as not made"), ([], "are made again")):
                    p = call(out, *(self.PLAN + args))
                    self.assertEqual(p.returncode, 0, p.stderr)
                    self.assertNotIn("Traceback", p.stderr)
                    named = [l for l in p.stderr.splitlines() if l.startswith("results/run: ")]
                    self.assertEqual(len(named), 1, p.stderr)
                    self.assertIn(path + words.get(damage, " cannot be read"), named[0])
                    self.assertIn(said, named[0])
                    if args:
                        self.assertIn("**1 row of the plan is not made yet**: a8, 20,000 tours (CRC32).",
                                      read_page(out))
                self.assertIn("results: 1 run made", p.stderr)
                with gzip.open(path, "rt", encoding="utf-8") as f:
                    self.assertEqual(json.load(f)["provenance"]["tours"], 20000)
                self.assertEqual([r[0] for r in table(read_page(out), "## Failing")], ["CRC32"])
                p = call(out, *self.PLAN)
                self.assertEqual((p.returncode, p.stderr.count("results/run: ")), (0, 0), p.stderr)
                self.assertIn("every row was up to date", p.stderr)

    def test_a_page_with_no_row_says_so(self):
        catalog_or_skip(self)
        out = tempfile.mkdtemp(prefix="results-test-")
        self.addCleanup(shutil.rmtree, out, True)
        p = call(out, *(self.PLAN + ["--page-only"]))
        self.assertEqual(p.returncode, 0, p.stderr)
        page = read_page(out)
        self.assertNotIn("None", page)
        self.assertIn("at 2^16 slots (there are none yet)", page)
        self.assertIn("hash of its own width, corrected for every look", page)
        self.assertIn("**1 row of the plan is not made yet**", page)


@unittest.skipUnless(os.path.exists("/dev/full"), "no /dev/full")
class FullDisk(unittest.TestCase):
    """Standard output or error refused: status 74, the write error said
    where it can be."""

    def test_help_to_a_full_disk(self):
        with open("/dev/full", "w") as full:
            p = subprocess.run([RUN, "--help"], stdout=full, stderr=subprocess.PIPE, text=True, check=False)
        self.assertEqual(p.returncode, 74, p.stderr)
        self.assertEqual(p.stderr, "results/run: write error: No space left on device\n")

    def test_closed_streams(self):
        catalog_or_skip(self)
        out = tempfile.mkdtemp(prefix="results-test-")
        self.addCleanup(shutil.rmtree, out, True)
        run = [RUN, "--lab", LAB, "--out", out, "--threads", "2"] + Damaged.PLAN
        cases = [
            # the arguments, the streams closed, status, standard output, standard error
            (["--help"], ">&-", 74, None, "results/run: write error: Bad file descriptor\n"),
            (["--help"], ">&- 2>&-", 74, None, None),
            (["--help"], "2>&-", 0, "usage: results/run", None),
            # the fault of the call first; nothing of it on standard output
            (["--bits", "99"], "2>&-", 2, "", None),
            # the run is made, and the message it could not give is not on standard output
            (run[1:], "2>&-", 74, "", None),
            (run[1:], ">&-", 0, None, "results: every row was up to date"),
        ]
        for args, closed, status, stdout, stderr in cases:
            with self.subTest(args=args[:1], closed=closed):
                p = subprocess.run(["/bin/sh", "-c", 'exec "$0" "$@" ' + closed, RUN] + args,
                                   capture_output=True, text=True, check=False)
                self.assertEqual(p.returncode, status, p.stderr)
                self.assertNotIn("Traceback", p.stderr)
                if stdout is not None:
                    self.assertTrue(p.stdout.startswith(stdout) if stdout else p.stdout == "", p.stdout)
                if stderr is not None:
                    self.assertEqual(len(p.stderr.splitlines()), 1, p.stderr)
                    self.assertIn(stderr, p.stderr)
        self.assertEqual(len(raw_files(out)[0]), 1)

    def test_progress_to_a_full_disk_keeps_the_runs(self):
        catalog_or_skip(self)
        out = tempfile.mkdtemp(prefix="results-test-")
        self.addCleanup(shutil.rmtree, out, True)
        with open("/dev/full", "w") as full:
            p = call(out, *Damaged.PLAN, stderr=full)
        self.assertEqual(p.returncode, 74)
        self.assertEqual(len(raw_files(out)[0]), 1)
        self.assertIn("(CRC32)", read_page(out))


SPECTRA = os.path.join(HERE, "data", "spectra.json")
HAND_MADE = {n: {"name": n, "origin": "a hand-made %d-bit entry" % w, "width": w, "seeded": False,
                 "line": "%-8s a hand-made %d-bit entry; %d bits; test vector passes" % (n, w, w)}
             for n, w in (("Narrow", 32), ("Wide64", 64), ("Wide128", 128))}


def hand_made_page(test, change=lambda d: d):
    """The page of the hand-made document of three hashes (as change makes
    it), written with no lab: its folder and its text."""
    out = tempfile.mkdtemp(prefix="results-test-")
    test.addCleanup(shutil.rmtree, out, True)
    with open(SPECTRA, encoding="utf-8") as f:
        document = change(json.load(f))
    os.makedirs(os.path.join(out, "raw"))
    name = "a8_20000_bits16_handmade.json.gz"
    with gzip.open(os.path.join(out, "raw", name), "wt", encoding="utf-8") as f:
        json.dump(document, f)
    entry = {"build": "0123456789abcdef", "figures": 2, "square": "a8", "tours": 20000, "seeds": 1, "bits": 16,
             "every": results.every_of(20000), "hashes": {h: e["line"] for h, e in HAND_MADE.items()},
             "seconds": 1.0, "command": document["provenance"]["command"], "made": "2027-01-01T00:00:00+00:00"}
    with open(os.path.join(out, "raw", "index.json"), "w", encoding="utf-8") as f:
        json.dump({name: entry}, f)
    args = results.parse(["--out", out, "--hash", ",".join(HAND_MADE), "--squares", "a8", "--tours", "20000",
                          "--long-tours", "0", "--seeds", "1", "--bits", "16", "--memory", "4"], HERE)
    said = []
    store = results.Store(out, said.append, True)
    results.write_page(results.Plan(args, HAND_MADE), store, 2, "results/run --page-only", out)
    test.assertEqual(said, [])
    return out, read_page(out)


def without_speeds_alone(document, name=None):
    """The document as a lab before the speeds alone wrote it, or with one
    hash's left untimed."""
    if name is None:
        del document["provenance"]["speeds_alone"]
    else:
        for s in document["provenance"]["speeds_alone"]["hashes"]:
            if s["hash"] == name:
                s["ns_per_key"] = None
    return document


class HandMade(unittest.TestCase):
    """The page of a hand-made document of a 32-bit, a 64-bit and a
    128-bit hash, with no lab."""

    def test_the_speed_alone_stands_beside_the_speed_in_the_run_and_orders_the_passing_hashes(self):
        cases = [
            # what, the change, the passing hashes' (name, ns per key, alone), the failing one's
            ("speeds alone", lambda d: d, [("Wide128", "10.0", "8.0"), ("Wide64", "5.0", "20.0")], ("2.0", "3.0")),
            # those of a lab before them, or untimed, go last, by the speed in the run
            ("no speeds alone", without_speeds_alone, [("Wide64", "5.0", "—"), ("Wide128", "10.0", "—")],
             ("2.0", "—")),
            ("one untimed", lambda d: without_speeds_alone(d, "Wide128"),
             [("Wide64", "5.0", "20.0"), ("Wide128", "10.0", "—")], ("2.0", "3.0")),
        ]
        for what, change, passing, failing in cases:
            with self.subTest(what):
                _, page = hand_made_page(self, change)
                self.assertIn("| hash | width | seeded | ns per key | ns per key alone | runs |", page)
                self.assertIn("| −log2 p | ns per key | ns per key alone | raw |", page)
                self.assertEqual([(r[0], r[3], r[4]) for r in table(page, "## Passing")], passing)
                (narrow,) = table(page, "## Failing")
                self.assertEqual((narrow[0], narrow[6], narrow[7]), ("Narrow",) + failing)


    @staticmethod
    def document():
        with open(SPECTRA, encoding="utf-8") as f:
            return json.load(f)

    def test_a_wide_hash_s_spectrum_is_its_last_report_s_widths_and_the_wider_ones_at_the_same_tours(self):
        d = self.document()

        def spectrum_in(rows, name, tours):
            return next(r["spectrum"] for r in d[rows] if r["hash"] == name and r["tours"] == tours)

        def points(*spectra):
            return {p: [x for s in spectra for x in zip(s[p]["widths"], s[p]["log2p"])] for p in results.SPECTRUM_KINDS}

        wide128 = results.spectrum_of(d, "Wide128")
        self.assertEqual(wide128, (20000, True, points(spectrum_in("reports", "Wide128", 20000),
                                                       spectrum_in("full_width", "Wide128", 20000))))
        self.assertEqual([w for w, _ in wide128[2]["top"]], list(range(16, 65)) + [128])
        self.assertEqual(wide128[2]["xors_bottom"][-1], (128, None))
        # Its second reading has no row at the last look's tours: the widths to 32 alone, of that look.
        self.assertEqual(results.spectrum_of(d, "Wide64"), (20000, False, points(spectrum_in("reports", "Wide64", 20000))))
        self.assertIsNone(results.spectrum_of(without_spectra(d), "Wide128"))
        self.assertIsNone(results.spectrum_of(d, "Absent"))

    def test_the_page_pictures_each_wide_hash_s_spectrum_and_reads_files_without_spectra(self):
        out, page = hand_made_page(self)
        for name in ("Wide64", "Wide128"):
            with open(os.path.join(out, "spectrum_%s.png" % name), "rb") as f:
                self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n", name)
            self.assertIn("](spectrum_%s.png)" % name, page)
        self.assertNotIn("spectrum_Narrow", page)
        self.assertFalse(os.path.exists(os.path.join(out, "spectrum_Narrow.png")))
        self.assertIn("**Repeats in part of the values** (Narrow).", page)
        self.assertEqual(table(page, "## Failing")[0][3], "`spectrum_xors_bottom`")

        old_out, old = hand_made_page(self, without_spectra)
        self.assertEqual(sorted(n for n in os.listdir(old_out) if n.endswith(".png")),
                         ["fail_Narrow.png", "heatmap_a8.png"])
        self.assertNotIn("spectrum", old)
        self.assertEqual(table(old, "## Passing"), table(page, "## Passing"))

    def test_the_heat_map_has_the_spectra_beside_the_other_figures(self):
        d = self.document()
        entry = {"square": "a8", "tours": 20000, "seeds": 1, "seconds": 1.0}
        rows = [results.Row(h, "f", d, entry) for h in HAND_MADE]
        figures, values = results.heat_table(rows)
        spectra = ["spectrum_top", "spectrum_bottom", "spectrum_xors_top", "spectrum_xors_bottom"]
        self.assertEqual([f for f in figures if f.startswith("spectrum_")], spectra + [f + "_wide" for f in spectra])
        # Each figure's of the last look: the report's, the second reading's where it reaches it.
        cell = {(r.name, f): values[i, figures.index(f)] for i, r in enumerate(rows) for f in figures}
        last = {(r["hash"], f["figure"]): f["log2p"] for r in d["reports"] + d["full_width"] for f in r["figures"]
                if r["tours"] == 20000}
        for name, figure in (("Wide128", "spectrum_top"), ("Narrow", "spectrum_xors_bottom"),
                             ("Wide128", "spectrum_xors_bottom_wide")):
            self.assertEqual(cell[name, figure], last[name, figure], (name, figure))
        self.assertEqual(cell["Wide64", "spectrum_top_wide"],
                         next(f["log2p"] for r in d["full_width"] if r["hash"] == "Wide64" for f in r["figures"]
                              if f["figure"] == "spectrum_top_wide"))
        # No value: the wide XORs of Wide64, and every wide figure of the 32-bit hash.
        for name, figure in (("Wide64", "spectrum_xors_bottom_wide"), ("Narrow", "spectrum_top_wide")):
            self.assertTrue(math.isnan(cell[name, figure]), (name, figure))
        _, old = results.heat_table([results.Row(h, "f", without_spectra(self.document()), entry) for h in HAND_MADE])
        self.assertEqual(old.shape, (3, len(figures) - 8))

    def test_a_spectrum_not_of_the_lab_s_form_makes_the_file_unreadable(self):
        entry = {"seeds": 1, "hashes": {h: "" for h in HAND_MADE}}

        def report(d):
            return next(r for r in d["reports"] if r["hash"] == "Wide128")

        def wide(d):
            return next(r for r in d["full_width"] if r["hash"] == "Wide128")

        def changed(where, change):
            d = self.document()
            change(where(d))
            return d

        cases = [
            ("as made", self.document(), None),
            ("without spectra", without_spectra(self.document()), None),
            ("a spectrum of a list", changed(report, lambda r: r.update(spectrum=[])), "reports"),
            ("a kind of spectrum gone", changed(report, lambda r: r["spectrum"].pop("xors_top")), "reports"),
            ("fewer repeats than widths", changed(report, lambda r: r["spectrum"]["top"]["repeats"].pop()), "reports"),
            ("no expected repeats", changed(report, lambda r: r["spectrum"]["bottom"].pop("expected")), "reports"),
            ("a width of text", changed(wide, lambda r: r["spectrum"]["top"]["widths"].__setitem__(0, "33")),
             "full_width"),
            ("a -log2 p of text", changed(wide, lambda r: r["spectrum"]["top"]["log2p"].__setitem__(0, "big")),
             "full_width"),
        ]
        for what, document, section in cases:
            with self.subTest(what):
                fault = results.document_fault(document, entry)
                self.assertEqual(fault, section and "no %s of the lab's form" % section)


def without_spectra(document):
    """The document as a lab before the spectra wrote it: no spectrum and no
    spectrum figure, Narrow failing on its neighbours instead."""
    for r in document["reports"] + document["full_width"]:
        r.pop("spectrum")
        r["figures"] = [f for f in r["figures"] if not f["figure"].startswith("spectrum_")]
    for v in document["verdicts"]:
        if v["figure"].startswith("spectrum_"):
            v["figure"] = "neighbours"
    return document


class Groups(unittest.TestCase):
    SETS = 2 * (results.GIB // 2 + (1 << 20) + (1 << 14))  # of one 32-bit window, with their prefix levels
    NARROW = 2 * SETS + 2 * (1 << 16)  # at 16 bits: a 32-bit hash's two orders, its two slot tables
    WIDE = NARROW + 2 * results.GIB  # and the windows that repeated
    CATALOG = {"a": {"width": 32, "seeded": False, "counts_bytes": NARROW},
               "b": {"width": 64, "seeded": True, "counts_bytes": WIDE},
               "c": {"width": 128, "seeded": True, "counts_bytes": WIDE},
               "d": {"width": 32, "seeded": False, "counts_bytes": NARROW}}

    def test_hashes_are_packed_within_the_budget(self):
        cases = [
            # budget, seeds, groups
            (results.RUN_OVERHEAD + 2 * self.WIDE + 2 * self.NARROW, 1, [["b", "c", "a", "d"]]),
            (results.RUN_OVERHEAD + self.WIDE + self.NARROW, 1, [["b", "a"], ["c", "d"]]),
            (results.RUN_OVERHEAD + 2 * self.WIDE, 2, [["b"], ["c"], ["a", "d"]]),
            (1, 1, [["b"], ["c"], ["a"], ["d"]]),  # a hash never fits: each runs alone
        ]
        for budget, seeds, groups in cases:
            with self.subTest(budget=budget, seeds=seeds):
                got = results.groups_within(list(self.CATALOG), self.CATALOG, seeds, budget)
                self.assertEqual(sorted(map(sorted, got)), sorted(map(sorted, groups)))
                for g in got:
                    need = sum(results.counts_bytes(self.CATALOG[h], seeds) for h in g)
                    self.assertTrue(len(g) == 1 or need + results.RUN_OVERHEAD <= budget, g)

    def test_a_seeded_hash_takes_its_counts_once_per_seed(self):
        self.assertEqual(results.counts_bytes(self.CATALOG["b"], 3), 3 * self.WIDE)
        self.assertEqual(results.counts_bytes(self.CATALOG["a"], 3), self.NARROW)


def stand_in_lab(test, listing):
    """A lab whose --list --format json prints listing."""
    folder = tempfile.mkdtemp(prefix="results-test-")
    test.addCleanup(shutil.rmtree, folder, True)
    path = os.path.join(folder, "lab")
    with open(path, "w", encoding="utf-8") as f:
        f.write("#!/bin/sh\ncat <<'EOF'\n%s\nEOF\n" % listing)
    os.chmod(path, 0o755)
    return path


class Catalog(unittest.TestCase):
    def test_each_entry_is_the_lab_s_with_its_counts_at_the_plan_s_bits(self):
        if not os.access(LAB, os.X_OK):
            self.skipTest("no leaptrail-lab built (LEAPTRAIL_LAB unset)")
        lines = subprocess.run([LAB, "--list"], capture_output=True, text=True, check=True).stdout.splitlines()
        at_16, at_20 = results.read_catalog(LAB, 16), results.read_catalog(LAB, 20)
        self.assertEqual([e["line"] for e in at_16.values()], lines)
        self.assertEqual(list(at_16), [line.split(" ", 1)[0] for line in lines])
        for name, e in at_16.items():
            with self.subTest(name=name):
                self.assertEqual((e["width"], e["seeded"]), (at_20[name]["width"], at_20[name]["seeded"]))
                self.assertIn("; %d bits" % e["width"], e["line"])
                self.assertEqual(e["seeded"], "bits, seeded;" in e["line"])
                # Two slot tables of 2^B bytes, whatever else the counts hold.
                self.assertEqual(at_20[name]["counts_bytes"] - e["counts_bytes"], 2 * ((1 << 20) - (1 << 16)))

    def test_a_catalog_not_of_the_lab_s_form_is_refused(self):
        good = {"name": "X", "origin": "o", "width": 64, "seeded": True, "in_default_set": False,
                "test_vectors_pass": True, "counts_bytes": 5, "list_line": "X o; 64 bits, seeded; test vector passes"}
        self.assertEqual(results.read_catalog(stand_in_lab(self, json.dumps({"bits": 16, "entries": [good]})), 16),
                         {"X": {"name": "X", "origin": "o", "width": 64, "seeded": True, "counts_bytes": 5,
                                "line": good["list_line"]}})
        cases = {
            "a lab that lists its catalog as text only": good["list_line"],
            "no entries": json.dumps({"bits": 16}),
            "entries that are no list": json.dumps({"entries": 3}),
            "an entry without its counts": json.dumps({"entries": [dict(good, counts_bytes=None)]}),
            "counts of no bytes": json.dumps({"entries": [dict(good, counts_bytes=0)]}),
            "a width of no hash": json.dumps({"entries": [dict(good, width=48)]}),
            "no list line": json.dumps({"entries": [{k: v for k, v in good.items() if k != "list_line"}]}),
        }
        for case, listing in cases.items():
            with self.subTest(case=case):
                with self.assertRaises(results.Failure) as raised:
                    results.read_catalog(stand_in_lab(self, listing), 16)
                self.assertIn("cannot read the lab's catalog from lab --list --format json --bits 16",
                              str(raised.exception))


class ReachNotes(unittest.TestCase):
    def test_each_runs_notes_once_with_the_run_they_come_from(self):
        from types import SimpleNamespace as row
        rows = {"a": row(file="long.json.gz", square="a8", tours=10**10, seeds=1),
                "b": row(file="long.json.gz", square="a8", tours=10**10, seeds=1),
                "c": row(file="short.json.gz", square="d4", tours=10**9, seeds=1)}
        note = "the whole values of XXH64 reach 1,228,000,000 tours: past them ..."
        documents = {"long.json.gz": {"full_width_notes": [note]}, "short.json.gz": {}}
        self.assertEqual(results.reach_notes(rows, documents), [("a8, 10,000,000,000 tours", note)])


class LongLauncher(unittest.TestCase):
    def test_only_the_long_run_goes_through_the_launcher_and_its_words_are_not_a_shell_s(self):
        catalog_or_skip(self)
        work = tempfile.mkdtemp(prefix="results-launcher-")
        self.addCleanup(shutil.rmtree, work, ignore_errors=True)
        # A stand-in launcher: it notes what it is given, then runs it.
        log = os.path.join(work, "launched")
        launcher = os.path.join(work, "launch")
        with open(launcher, "w", encoding="utf-8") as f:
            f.write('#!/bin/sh\nshift\nprintf "%%s\\n" "$*" >> %s\nexec "$@"\n' % shlex.quote(log))
        os.chmod(launcher, 0o755)
        out = os.path.join(work, "out")
        p = subprocess.run([RUN, "--lab", LAB, "--out", out, "--hash", "CRC32", "--squares", "a8", "--tours",
                            "20000", "--long-tours", "40000", "--seeds", "1", "--bits", "16", "--memory", "4",
                            "--threads", "2", "--long-launcher", launcher + " '-np 1; touch gone'"],
                           capture_output=True, text=True, check=False)
        self.assertEqual(p.returncode, 0, p.stderr)
        launched = open(log, encoding="utf-8").read().splitlines()
        self.assertEqual(len(launched), 1, launched)
        self.assertTrue(launched[0].startswith(LAB + " --format json"), launched)
        self.assertTrue(launched[0].endswith(" a8 40000"), launched)
        self.assertFalse(os.path.exists("gone"))
        index = json.load(open(os.path.join(out, "raw", "index.json"), encoding="utf-8"))
        long_run = [e for e in index.values() if e["tours"] == 40000]
        self.assertEqual(len(long_run), 1)
        self.assertTrue(long_run[0]["command"].startswith("launch '-np 1; touch gone' "), long_run)

    def test_a_launcher_of_no_words_is_refused(self):
        p = subprocess.run([RUN, "--long-launcher", " ", "--page-only"], capture_output=True, text=True,
                           check=False)
        self.assertEqual(p.returncode, 2)
        self.assertIn("--long-launcher", p.stderr)


if __name__ == "__main__":
    unittest.main()
