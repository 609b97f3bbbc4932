#!/usr/bin/env python3
"""The sweep's cost per order against the same work done by hand.

By hand, for each order: gen_test_system writes the system, then check_test_system checks it and
scores an answer. The sweep does the same work for each order (writes the system, reads and scores
the answer) around a solver that costs next to nothing: a shell that reads the order from the
system on its standard input and copies a prepared answer. Its overhead is the sweep's wall time
less the solvers' own (the seconds of each row of its --json); a ratio of 1.5 or less is the aim.
The two are run in turn, run after run, so that each ratio comes from runs made side by side.

    python3 bench/sweep_overhead.py [--runs N] [ORDER ...]      (default: 7 runs; 100 304 500 700)
"""
import argparse
import json
import os
import statistics
import subprocess
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build", "release")
PROGRAMS = ["gen_test_system", "check_test_system", "sweep_test_system"]


def build():
    subprocess.run(["cmake", "--preset", "release"], cwd=ROOT, check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", "--preset", "release", "--target", *PROGRAMS], cwd=ROOT,
                   check=True, stdout=subprocess.DEVNULL)


def program(name):
    return os.path.join(BUILD, name)


def write_answers(folder, orders):
    """The known x of each order, as the answer file the solver copies."""
    for n in orders:
        with open(os.path.join(folder, f"x_{n}.txt"), "w") as out:
            out.writelines(f"{i % (n // 100) + 1}\n" for i in range(n))


def by_hand(folder, orders):
    start = time.perf_counter()
    for n in orders:
        system = os.path.join(folder, "system.txt")
        subprocess.run([program("gen_test_system"), str(n), system], check=True)
        subprocess.run([program("check_test_system"), system, os.path.join(folder, f"x_{n}.txt")],
                       check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


def swept(folder, orders):
    """The sweep's wall time less its solvers'."""
    report = os.path.join(folder, "rows.json")
    solver = f"read n; exec cat {folder}/x_$n.txt"
    start = time.perf_counter()
    subprocess.run([program("sweep_test_system"), "--orders", ",".join(map(str, orders)),
                    "--json", report, "--", "sh", "-c", solver], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wall = time.perf_counter() - start
    with open(report) as rows:
        solving = sum(row["seconds"] for row in json.load(rows)["orders"])
    return wall - solving


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("orders", nargs="*", type=int, default=[100, 304, 500, 700])
    args = parser.parse_args()
    build()
    with tempfile.TemporaryDirectory() as folder:
        write_answers(folder, args.orders)
        print(f"{'order':>5}  {'by hand (s)':>11}  {'sweep (s)':>9}  {'ratio':>5}")
        for n in args.orders:
            hand, sweep = [], []
            for _ in range(args.runs):
                hand.append(by_hand(folder, [n]))
                sweep.append(swept(folder, [n]))
            h, s = statistics.median(hand), statistics.median(sweep)
            print(f"{n:>5}  {h:>11.4f}  {s:>9.4f}  {s / h:>5.2f}")


if __name__ == "__main__":
    main()
