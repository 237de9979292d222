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


def long_run(extra_launch=()):
    """A run far too long to end by itself, once its first report is out."""
    args = ["--threads", "2", "--hash", "FNV1A_Velmora", "--bits", "10", "--every", "100000", "--format", "json",
            "a8", "1000000000"]
    p = subprocess.Popen(LAUNCH + list(extra_launch) + ["-np", "3", lab] + args, env=env, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, text=True, start_new_session=True)
    first = p.stdout.readline() + p.stdout.readline()
    return p, first


def processes_of(launcher):
    """The lab's processes started by the launcher, in the order they started."""
    out = subprocess.run(["pgrep", "-P", str(launcher.pid)], capture_output=True, text=True).stdout.split()
    return sorted(int(x) for x in out)


# A stop passed on to every process: the output whole, marked as interrupted.
p, first = long_run()
time.sleep(1)
p.send_signal(signal.SIGUSR1)
out, err = p.communicate(timeout=120)
try:
    d = json.loads(first + out)
    if not d["end"]["interrupted"] or p.returncode != 128 + signal.SIGUSR1:
        failures.append(f"a stop: interrupted {d['end']['interrupted']}, status {p.returncode}")
    else:
        print(f"a stop: whole, interrupted at {d['end']['tours']:,} tours, status {p.returncode}")
except (ValueError, KeyError) as e:
    failures.append(f"a stop: the output is not whole ({e})\n{err}")

# A process killed mid-run: the run ends, not as one that is complete.
p, first = long_run()
time.sleep(1)
children = processes_of(p)
if len(children) != 3:
    failures.append(f"a killed process: found {len(children)} processes of the launcher")
    p.kill()
    p.communicate()
else:
    os.kill(children[-1], signal.SIGKILL)
    out, err = p.communicate(timeout=120)
    complete = True
    try:
        complete = not json.loads(first + out)["end"].get("interrupted", False)
    except (ValueError, KeyError):
        complete = False
    if p.returncode == 0 or complete or not re.search(r"rank \d+ .*(killed|signal 9)", err, re.I):
        failures.append(f"a killed process: status {p.returncode}, complete {complete}\n{err}")
    else:
        print(f"a killed process: status {p.returncode}, the output not complete, the process named")

for f in failures:
    print("FAILED: " + f)
sys.exit(1 if failures else 0)
