#!/usr/bin/env python3
"""One lab run spread over processes by mpirun, against the same run in one
process: the output byte for byte (the timings aside) at 32, 64 and 128 bits,
with plugins and seeds, over shared memory and over TCP; a process killed
mid-run; a stop passed on by the launcher.

usage: cluster_test.py LAB BUILT_WITH_MPI TEST_PLUGIN EXAMPLE_PLUGIN
Exits 77 (skipped), saying why, where the lab has no MPI or mpirun is absent.
"""
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SKIPPED = 77

lab, built, test_plugin, example_plugin = sys.argv[1:5]
if built != "ON":
    print("skipped: leaptrail-lab was built without MPI (libopenmpi-dev absent)")
    sys.exit(SKIPPED)
mpirun = shutil.which("mpirun")
if not mpirun:
    print("skipped: mpirun (openmpi-bin) is not installed")
    sys.exit(SKIPPED)

env = dict(os.environ)
# mpirun refuses to start as root unless told that it may.
env["OMPI_ALLOW_RUN_AS_ROOT"] = "1"
env["OMPI_ALLOW_RUN_AS_ROOT_CONFIRM"] = "1"
# Two threads a process, and no binding: the tests run on two cores too.
LAUNCH = [mpirun, "--oversubscribe", "--bind-to", "none"]
COMMON = ["--threads", "2", "--every", "10000"]

# Each case: processes, extra mpirun arguments, the lab's arguments.
CASES = [
    (1, [], ["--hash", "FNV1A_Velmora,CRC32", "--plugin", test_plugin, "--bits", "12", "--format", "csv",
             "a8", "30000"]),
    (2, [], ["--hash", "XXH64,XXH3", "--seeds", "2", "--bits", "10", "--format", "json", "a8", "30000"]),
    (3, [], ["--hash", "XXH3-128", "--plugin", example_plugin, "--bits", "11", "--deepest", "h1", "25000"]),
    (4, ["--mca", "btl", "tcp,self"],
     ["--hash", "FNV1A_Velmora,XXH64", "--seeds", "2", "--plugin", test_plugin, "--key", "squares", "--bits", "9",
      "--format", "report", "c3", "30000"]),
]

failures = []


def masked(text, json_output):
    """The output without what a run's timing sets."""
    if json_output:
        d = json.loads(text)
        d["provenance"].pop("speeds_alone", None)
        d.pop("speeds", None)
        return json.dumps(d, sort_keys=True)
    return "\n".join(line for line in text.splitlines() if not re.match(r"#? ?speed", line))


def run(argv):
    return subprocess.run(argv, env=env, capture_output=True, text=True, timeout=600)


for ranks, launch, args in CASES:
    args = COMMON + args
    alone = run([lab] + args)
    spread = run(LAUNCH + launch + ["-np", str(ranks), lab] + args)
    name = f"{ranks} processes {' '.join(launch)}: {' '.join(args)}"
    is_json = "json" in args
    if alone.returncode != 0 or spread.returncode != 0:
        failures.append(f"{name}: status {alone.returncode} alone, {spread.returncode} spread\n{spread.stderr}")
    elif masked(alone.stdout, is_json) != masked(spread.stdout, is_json):
        failures.append(f"{name}: the outputs differ")
    elif spread.stderr.count("leaptrail-lab: process ") != ranks:
        failures.append(f"{name}: not one memory line a process:\n{spread.stderr}")
    else:
        print(f"same: {name}")


def long_run():
    """A run far too long to end by itself, once its first report is out;
    its output goes to a file, read once it has ended."""
    args = ["--threads", "2", "--hash", "FNV1A_Velmora", "--bits", "10", "--every", "100000", "--format", "json",
            "a8", "1000000000"]
    out = tempfile.TemporaryFile(mode="w+")
    p = subprocess.Popen(LAUNCH + ["-np", "3", lab] + args, env=env, stdout=out, stderr=subprocess.PIPE, text=True,
                         start_new_session=True)
    deadline = time.monotonic() + 120
    while not has_a_report(out) and time.monotonic() < deadline and p.poll() is None:
        time.sleep(0.2)
    return p, out


def has_a_report(out):
    """Whether the run has written its first report: read through a file of
    its own, so that the run's place in the file stays where it is."""
    with open(f"/proc/self/fd/{out.fileno()}", "rb") as f:
        return b'"reports"' in f.read()


def ended(p, out):
    """The run's status, standard error and output, once it has ended."""
    _, err = p.communicate(timeout=120)
    out.seek(0)
    return p.returncode, err, out.read()


def processes_of(launcher):
    """The lab's processes started by the launcher, in the order they started."""
    found = subprocess.run(["pgrep", "-P", str(launcher.pid)], capture_output=True, text=True).stdout.split()
    return sorted(int(x) for x in found)


# A stop passed on to every process: the output whole, marked as interrupted.
p, out = long_run()
time.sleep(1)
p.send_signal(signal.SIGUSR1)
status, err, text = ended(p, out)
try:
    d = json.loads(text)
    if not d["end"]["interrupted"] or status != 128 + signal.SIGUSR1:
        failures.append(f"a stop: interrupted {d['end']['interrupted']}, status {status}")
    else:
        print(f"a stop: whole, interrupted at {d['end']['tours']:,} tours, status {status}")
except (ValueError, KeyError) as e:
    failures.append(f"a stop: the output is not whole ({e})\n{err}")

# A process killed mid-run: the run ends, not as one that is complete.
p, out = long_run()
time.sleep(1)
children = processes_of(p)
if len(children) != 3:
    failures.append(f"a killed process: found {len(children)} processes of the launcher")
    p.kill()
    ended(p, out)
else:
    os.kill(children[-1], signal.SIGKILL)
    status, err, text = ended(p, out)
    try:
        complete = not json.loads(text)["end"].get("interrupted", False)
    except (ValueError, KeyError):
        complete = False
    if status == 0 or complete or not re.search(r"rank \d+ .*(killed|signal 9)", err, re.I):
        failures.append(f"a killed process: status {status}, complete {complete}\n{err}")
    else:
        print(f"a killed process: status {status}, the output not complete, the process named")

for f in failures:
    print("FAILED: " + f)
sys.exit(1 if failures else 0)
