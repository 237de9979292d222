"""results/run end to end on small runs: the page, its pictures and raw files,
the table against the raw documents, and what a second call redoes."""
import gzip
import json
import os
import re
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


def catalog_or_skip(test):
    if not os.access(LAB, os.X_OK):
        test.skipTest("no leaptrail-lab built (LEAPTRAIL_LAB unset)")
    catalog = results.read_catalog(LAB)
    absent = [h for h in HASHES if h not in catalog]
    if absent:
        test.skipTest("the lab was built without %s (libxxhash-dev)" % ", ".join(absent))
    return catalog


def table(page, heading):
    """The rows of the table under a heading, as lists of cells."""
    part = page.split(heading, 1)[1].split("\n## ", 1)[0]
    lines = [l for l in part.splitlines() if l.startswith("| ") and not l.startswith("| hash")]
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
        catalog_or_skip(self)
        said = self.call()
        # Two squares, one run of two seeds, the long run: one run a hash at 4 GiB.
        self.assertIn("results: 10 runs made", said)
        page = open(os.path.join(self.out, "README.md"), encoding="utf-8").read()
        for picture in ("heatmap_a8.png", "heatmap_h1.png", "fail_CRC32.png"):
            with open(os.path.join(self.out, picture), "rb") as f:
                self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n", picture)
            self.assertIn("](%s)" % picture, page)

        raw = os.path.join(self.out, "raw")
        index = json.load(open(os.path.join(raw, "index.json"), encoding="utf-8"))
        self.assertEqual(sorted(index), sorted(n for n in os.listdir(raw) if n.endswith(".json.gz")))
        documents = {}
        for name in index:
            with gzip.open(os.path.join(raw, name), "rt", encoding="utf-8") as f:
                documents[name] = json.load(f)
            self.assertFalse(documents[name]["end"]["interrupted"], name)

        def verdict(file, name):
            return next(v for v in documents[file]["verdicts"] if v["hash"] == name)

        def speed(file, name):
            return next(s for s in documents[file]["speeds"] if s["hash"] == name)["ns_per_key"]

        failing = table(page, "## Failing")
        self.assertEqual([r[0] for r in failing], ["CRC32"])
        name, width, where, figure, flagged, bits, ns, link = failing[0]
        v = verdict(linked_file(link), name)
        self.assertTrue(v["distinguishable"])
        self.assertEqual(figure, "`%s`" % v["figure"])
        self.assertEqual(flagged, "%s tours" % results.grouped(v["first_flag_tours"]))
        self.assertEqual(bits, results.bits_text(v["log2p"]))
        self.assertEqual(width, "32")
        self.assertEqual(where, "a8, h1, a8 (40,000 tours)")

        passing = table(page, "## Passing")
        self.assertEqual(sorted(r[0] for r in passing), ["XXH3", "XXH64"])
        self.assertEqual([r[1] for r in passing], [str(catalog_or_skip(self)[r[0]]["width"]) for r in passing])
        for name, width, seeded, ns, runs, extreme, link in passing:
            file = linked_file(link)
            self.assertFalse(verdict(file, name)["distinguishable"])
            # A passing hash's link is its longest run, the long one.
            self.assertEqual(documents[file]["provenance"]["tours"], 40000)
        speeds = [float(r[3]) for r in passing]
        self.assertEqual(speeds, sorted(speeds))
        # ns per key is the first square's run at its tours.
        a8 = next(n for n, e in index.items() if e["square"] == "a8" and e["tours"] == 20000 and e["seeds"] == 1
                  and "XXH3" in e["hashes"])
        self.assertEqual(next(r[3] for r in passing if r[0] == "XXH3"), results.ns_text(speed(a8, "XXH3")))
        seeded = next(r for r in passing if r[0] == "XXH64")
        self.assertEqual((seeded[2], seeded[4]), ("yes", "4"))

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

        # A hash whose library is not the one that made its rows: those rows
        # alone are made again, and the files they stood on go.
        path = os.path.join(raw, "index.json")
        index = json.load(open(path, encoding="utf-8"))
        stale = sorted(n for n, e in index.items() if "XXH3" in e["hashes"])
        for n in stale:
            index[n]["hashes"]["XXH3"] = index[n]["hashes"]["XXH3"].replace("0.8", "0.7")
        with open(path, "w", encoding="utf-8") as f:
            json.dump(index, f)
        said = self.call()
        self.assertIn("results: 3 runs made", said)
        self.assertEqual(said.count("run 1 of 1: XXH3 "), 3)
        remade = Snapshot(self.out)
        for f in before.files:
            if f.startswith("raw/") and f != "raw/index.json" and f[4:] not in stale:
                self.assertEqual(before.files[f], remade.files[f], f)

        # A plan larger than the rows there are: written, nothing run, and the
        # page names what it lacks.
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
            f.write("#!/bin/sh\nif [ \"$1\" = --list ]; then exec %s --list; fi\nexit 1\n" % LAB)
        os.chmod(fake, 0o755)
        p = subprocess.run([RUN, "--lab", fake, "--out", out, "--hash", "CRC32"] + SMALL, capture_output=True,
                           text=True, check=False)
        self.assertEqual(p.returncode, 1)
        self.assertIn("the lab ended with status 1", p.stderr)
        self.assertEqual(os.listdir(os.path.join(out, "raw")), [])


class Groups(unittest.TestCase):
    CATALOG = {"a": {"width": 32, "seeded": False}, "b": {"width": 64, "seeded": True},
               "c": {"width": 128, "seeded": True}, "d": {"width": 32, "seeded": False}}
    LANE = 2 * (1 << 16) + results.GIB  # at 16 bits

    def test_hashes_are_packed_within_the_budget(self):
        wide = 2 * self.LANE + results.GIB
        cases = [
            # budget, seeds, groups
            (results.RUN_OVERHEAD + 2 * wide + 2 * self.LANE, 1, [["b", "c", "a", "d"]]),
            (results.RUN_OVERHEAD + wide + self.LANE, 1, [["b", "a"], ["c", "d"]]),
            (results.RUN_OVERHEAD + 2 * wide, 2, [["b"], ["c"], ["a", "d"]]),
            (1, 1, [["b"], ["c"], ["a"], ["d"]]),  # a hash never fits: each runs alone
        ]
        for budget, seeds, groups in cases:
            with self.subTest(budget=budget, seeds=seeds):
                got = results.groups_within(list(self.CATALOG), self.CATALOG, 16, seeds, budget)
                self.assertEqual(sorted(map(sorted, got)), sorted(map(sorted, groups)))
                for g in got:
                    need = sum(results.counts_bytes(self.CATALOG[h], 16, seeds) for h in g)
                    self.assertTrue(len(g) == 1 or need + results.RUN_OVERHEAD <= budget, g)


class ReachNotes(unittest.TestCase):
    def test_each_runs_notes_once_with_the_run_they_come_from(self):
        from types import SimpleNamespace as row
        rows = {"a": row(file="long.json.gz", square="a8", tours=10**10, seeds=1),
                "b": row(file="long.json.gz", square="a8", tours=10**10, seeds=1),
                "c": row(file="short.json.gz", square="d4", tours=10**9, seeds=1)}
        note = "the whole values of XXH64 reach 1,228,000,000 tours: past them ..."
        documents = {"long.json.gz": {"full_width_notes": [note]}, "short.json.gz": {}}
        self.assertEqual(results.reach_notes(rows, documents), [("a8, 10,000,000,000 tours", note)])


if __name__ == "__main__":
    unittest.main()
