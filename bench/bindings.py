#!/usr/bin/python3
"""The Python package's speed and memory, each figure from runs made side by side.

1. gen_test_system.make(700) against the C++ make_test_system(700) (build/release/make_timing),
   on one thread and on every CPU this process may use, in alternating rounds.
2. gen_test_system.read("s700.txt"), the file in the page cache, against the README's
   np.loadtxt recipe and against reading the file's bytes into memory, in one process, each run
   of the package paired with one of the bytes' read and the median of the pairs' ratios taken;
   again with OpenBLAS on one thread. Goals: at least 20x loadtxt, at most 2x the bytes' read.
3. Peak resident memory of an interpreter with numpy imported, over what it held before, while
   make(700) and read("s700.txt") run, against the bytes of the arrays they return. Goal for
   make(700): at most 1.3x.

Uses the release build (the release preset, built first): its shared library and make_timing.

    /usr/bin/python3 bench/bindings.py [--runs N] [--order N]     (default: 30 runs, order 700)
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build", "release")
ROUNDS = 3

# The goals: read against loadtxt (at least) and against the bytes' read (at most), and make's
# peak memory against its arrays (at most).
READ_OVER_LOADTXT = 20.0
READ_OVER_BYTES = 2.0
MAKE_MEMORY_OVER_ARRAYS = 1.3


def environment():
    """The environment in which the package from the source tree loads the built library."""
    # The link the build keeps to its current library, whatever the version.
    library = os.path.join(BUILD, "libgen_test_system.so")
    return dict(os.environ, GEN_TEST_SYSTEM_LIBRARY=library,
                PYTHONPATH=os.path.join(ROOT, "python"), PYTHONDONTWRITEBYTECODE="1")


def build():
    subprocess.run(["cmake", "--preset", "release"], cwd=ROOT, check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", "--preset", "release"], cwd=ROOT, check=True,
                   stdout=subprocess.DEVNULL)


def python_make_times(order, threads, runs):
    script = f"""
import time, gen_test_system as g
g.make({order}, threads={threads})
for _ in range({runs}):
    start = time.perf_counter()
    s = g.make({order}, threads={threads})
    took = time.perf_counter() - start
    del s
    print(took)
"""
    return child_floats([sys.executable, "-c", script])


def cpp_make_times(order, threads, runs):
    program = os.path.join(BUILD, "python", "make_timing")
    # The first run brings the library's pages in, as the Python side's warm-up call does.
    return child_floats([program, str(order), str(threads), str(runs + 1)])[1:]


def child_floats(command, **variables):
    output = subprocess.run(command, env=dict(environment(), **variables), check=True,
                            stdout=subprocess.PIPE, text=True).stdout
    return [float(line) for line in output.split()]


def compare_make(order, runs):
    print(f"make({order}), median of {ROUNDS} x {runs} runs in alternating rounds:")
    for threads, label in ((1, "1 thread"), (0, f"all {len(os.sched_getaffinity(0))} CPUs")):
        python, cpp = [], []
        for _ in range(ROUNDS):
            cpp += cpp_make_times(order, threads, runs)
            python += python_make_times(order, threads, runs)
        p, c = statistics.median(python), statistics.median(cpp)
        print(f"  {label}: Python {p * 1e3:.1f} ms, C++ {c * 1e3:.1f} ms, Python / C++ {p / c:.2f}")


def compare_read(order, path, runs, **variables):
    script = f"""
import time, numpy as np, gen_test_system as g
path = {path!r}
def recipe():
    n = int(open(path).readline())
    m = np.loadtxt(path, skiprows=1, max_rows=n * n, usecols=2).reshape(n, n)
    b = np.loadtxt(path, skiprows=1 + n * n, usecols=1)
    return m, b
def median(call, runs):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        call()
        times.append(time.perf_counter() - start)
    return sorted(times)[runs // 2]
def read_bytes():
    with open(path, "rb") as file:
        return file.read()
g.read(path)
read_bytes()
# Paired: the package's read and the bytes' read in alternating runs, the page cache warm.
package, data = [], []
for _ in range({runs}):
    package.append(median(lambda: g.read(path), 1))
    data.append(median(read_bytes, 1))
loadtxt = median(recipe, 3)
m, b = recipe()
s = g.read(path)
assert (m == s.m).all() and (b == s.b).all()
ratios = sorted(p / d for p, d in zip(package, data))
print(sorted(package)[len(package) // 2], sorted(data)[len(data) // 2], loadtxt,
      ratios[len(ratios) // 2])
"""
    package, data, loadtxt, ratio = child_floats([sys.executable, "-c", script], **variables)
    settings = "".join(f", {name}={value}" for name, value in variables.items())
    print(f"read(order {order} file{settings}): package {package * 1e3:.2f} ms, np.loadtxt "
          f"recipe {loadtxt * 1e3:.0f} ms, {loadtxt / package:.1f}x faster "
          f"({goal(loadtxt / package >= READ_OVER_LOADTXT)} {READ_OVER_LOADTXT:g}x); "
          f"the file's bytes read in {data * 1e3:.2f} ms, package / bytes {ratio:.2f}, the "
          f"median of the pairs ({goal(ratio <= READ_OVER_BYTES)} {READ_OVER_BYTES:g})")


def goal(met):
    return "goal met:" if met else "goal NOT met:"


def peak_memory(call):
    """(peak resident bytes over the interpreter's before the call, the arrays' bytes)."""
    script = f"""
import numpy, gen_test_system as g
def resident(field):
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(field):
                return int(line.split()[1]) * 1024
with open("/proc/self/clear_refs", "w") as clear:
    clear.write("5")  # the peak starts again from what is resident now
before = resident("VmRSS:")
s = {call}
print(resident("VmHWM:") - before, s.m.nbytes + s.b.nbytes + s.x.nbytes)
"""
    return child_floats([sys.executable, "-c", script])


def compare_memory(order, path):
    for call in (f"g.make({order})", f"g.read({path!r})"):
        peak, arrays = peak_memory(call)
        met = "" if "make" not in call else (
            f" ({goal(peak / arrays <= MAKE_MEMORY_OVER_ARRAYS)} {MAKE_MEMORY_OVER_ARRAYS:g}x)")
        print(f"{call}: peak resident memory {peak / 2**20:.2f} MiB over the interpreter's, "
              f"arrays {arrays / 2**20:.2f} MiB, {peak / arrays:.2f}x{met}")


def machine():
    with open("/proc/cpuinfo") as cpuinfo:
        models = [line.split(":", 1)[1].strip() for line in cpuinfo
                  if line.startswith("model name")]
    return f"{len(models)} CPUs, {models[0]}"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=30)
    parser.add_argument("--order", type=int, default=700)
    arguments = parser.parse_args()
    build()
    print(f"{machine()}, load average {os.getloadavg()[0]:.1f}")
    with tempfile.TemporaryDirectory() as scratch:
        path = os.path.join(scratch, f"s{arguments.order}.txt")
        subprocess.run([os.path.join(BUILD, "gen_test_system"), str(arguments.order), path],
                       check=True)
        compare_make(arguments.order, arguments.runs)
        compare_read(arguments.order, path, arguments.runs)
        # The check factors M: OpenBLAS's own threads, on a busy machine, can decide the time.
        compare_read(arguments.order, path, arguments.runs, OPENBLAS_NUM_THREADS="1")
        compare_memory(arguments.order, path)
    print(f"load average {os.getloadavg()[0]:.1f}")


if __name__ == "__main__":
    main()
