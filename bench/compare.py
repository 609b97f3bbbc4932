#!/usr/bin/env python3
"""End to end: the program against a straightforward build of the same arithmetic.

Builds both (the release preset: same compiler, same flags; the straightforward one has the plain
loops and fprintf for every record), then runs them in turn at each order, on every CPU this
process may use and on one (taskset -c 0), each run writing a fresh file; both pay the same cost
of starting GNU time, which measures their peak memory. Prints the median wall time of
each, their ratio, the peak resident memory, and whether the two files are byte-identical.

    python3 bench/compare.py [--runs N] [ORDER ...]      (default: 15 runs; 100 300 500 700)
"""
import argparse
import filecmp
import os
import statistics
import subprocess
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build", "release")
GNU_TIME = "/usr/bin/time"


def build():
    subprocess.run(["cmake", "--preset", "release"], cwd=ROOT, check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", "--preset", "release", "--target", "gen_test_system",
                    "gen_test_system_plain", "run_floor"], cwd=ROOT, check=True, stdout=subprocess.DEVNULL)


def ensure_gnu_time():
    # Peak memory comes from GNU time: a child of this script would count the script's own pages,
    # which a forked child holds until it executes the program.
    if not os.path.exists(GNU_TIME):
        print("installing GNU time (Debian package 'time') for the peak-memory figures")
        subprocess.run(["apt-get", "install", "-y", "-qq", "time"], check=True,
                       stdout=subprocess.DEVNULL)


def run_once(program, order, path, one_cpu):
    """Wall seconds and peak resident KiB of one run that writes `path`."""
    if os.path.exists(path):
        os.remove(path)
    peak_file = path + ".peak"
    command = [GNU_TIME, "-f", "%M", "-o", peak_file]
    command += ["taskset", "-c", "0"] if one_cpu else []
    start = time.perf_counter()
    subprocess.run(command + [program], input=f"{order} {os.path.basename(path)}\n".encode(),
                   stdout=subprocess.DEVNULL, cwd=os.path.dirname(path), check=True)
    wall = time.perf_counter() - start
    with open(peak_file) as peak:
        return wall, int(peak.read().split()[-1])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=15)
    parser.add_argument("orders", type=int, nargs="*", default=[100, 300, 500, 700])
    args = parser.parse_args()
    ensure_gnu_time()
    build()
    # The floor draws the same numbers and writes as many bytes, and computes nothing.
    programs = {"plain": os.path.join(BUILD, "gen_test_system_plain"),
                "fast": os.path.join(BUILD, "gen_test_system"),
                "floor": os.path.join(BUILD, "run_floor")}
    with open("/proc/cpuinfo") as info:
        model = next(line.split(":", 1)[1].strip() for line in info if line.startswith("model name"))
    print(f"machine: {model}, {len(os.sched_getaffinity(0))} CPUs; runs per cell: {args.runs}")
    print(f"{'order':>5} {'cpus':>5} {'plain ms':>9} {'fast ms':>8} {'ratio':>6} "
          f"{'floor ms':>8} {'/floor':>6} {'plain KiB':>9} {'fast KiB':>8}  bytes")
    with tempfile.TemporaryDirectory() as work:
        for order in args.orders:
            for one_cpu in (False, True):
                walls = {side: [] for side in programs}
                peak = {side: 0 for side in programs}
                for _ in range(args.runs):
                    for side, program in programs.items():
                        wall, kib = run_once(program, order, os.path.join(work, side), one_cpu)
                        walls[side].append(wall)
                        peak[side] = max(peak[side], kib)
                same = filecmp.cmp(os.path.join(work, "plain"), os.path.join(work, "fast"),
                                   shallow=False)
                ms = {side: statistics.median(walls[side]) * 1000 for side in programs}
                print(f"{order:>5} {'1' if one_cpu else 'all':>5} {ms['plain']:>9.1f} "
                      f"{ms['fast']:>8.1f} {ms['plain'] / ms['fast']:>5.1f}x {ms['floor']:>8.1f} "
                      f"{ms['fast'] / ms['floor']:>5.2f}x {peak['plain']:>9} {peak['fast']:>8}  "
                      f"{'identical' if same else 'DIFFERENT'}", flush=True)


if __name__ == "__main__":
    main()
