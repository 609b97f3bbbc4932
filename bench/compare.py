#!/usr/bin/env python3
"""End to end: the program against a straightforward build and against the limit of the job.

Builds (the release preset: same compiler, same flags) the program, the straightforward build (the plain loops and fprintf for every record) and the limit (a process
that only writes the file's bytes to a new file with one write). Then, at each order, on every CPU
this process may use and on one (taskset -c 0), at the largest on two (taskset -c 0,1) too, and both with a new file
each run and with the same name rewritten each run, it runs them in turn, run after run, so that
every ratio comes from runs made side by side; each run, another side runs right after the
straightforward build. Each timed run is started straight from this script (posix_spawn of
taskset, which keeps the program to the row's CPUs), so a run's time holds little beside the
program's own: under GNU time a run of /bin/true took 3.3 to 3.7 ms, a fifth of the program's run
on one CPU, which hid how the program itself scales. The script itself keeps to no CPU, so that on
every row the program starts on a CPU the kernel chooses, as from a shell: kept to the program's
own CPU, the script saved the one-CPU rows the 0.2 ms of a wake-up from another CPU. The peak
memory comes from runs of their own under GNU time. Prints median wall times, the ratios, peak
resident memory and whether the files are byte-identical.

Needs GNU time as /usr/bin/time (Debian's package `time`) for the peak memory: a child of this
script would count the script's own pages, which a forked child holds until it executes the
program.

With --load, a busy loop runs on every CPU this process may use for the whole comparison, started
before the first run and stopped after the last, as on a machine that other jobs keep busy.

    python3 bench/compare.py [--runs N] [--previous ROOT] [--load] [ORDER ...]  (15 runs; 100 300 700)
"""
import argparse
import contextlib
import filecmp
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
GNU_TIME = "/usr/bin/time"
TASKSET = shutil.which("taskset") or "/usr/bin/taskset"
PROGRAMS = {"plain": "gen_test_system_plain", "program": "gen_test_system", "limit": "write_limit"}
LARGEST = 700


def build(root, targets):
    """The release build of `targets` in the checkout at `root`; returns its build folder."""
    subprocess.run(["cmake", "--preset", "release"], cwd=root, check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", "--preset", "release", "--target", *targets],
                   cwd=root, check=True, stdout=subprocess.DEVNULL)
    return os.path.join(root, "build", "release")


def command_of(program, side, order, path, source):
    """The command line of one run that writes `path`, and what it reads on its standard input."""
    if side == "limit":
        return [program, source, path], b""
    return [program], f"{order} {os.path.basename(path)}\n".encode()


def peak_once(program, side, order, path, cpus, source):
    """Peak resident KiB of one run that writes `path`, under GNU time."""
    peak_file = path + ".peak"
    command, answers = command_of(program, side, order, path, source)
    subprocess.run([GNU_TIME, "-f", "%M", "-o", peak_file, "taskset", "-c", cpus, *command],
                   input=answers, stdout=subprocess.DEVNULL, cwd=os.path.dirname(path), check=True)
    with open(peak_file) as peak:
        return int(peak.read().split()[-1])


def time_once(program, side, order, path, cpus, source):
    """Wall seconds of one run that writes `path`, kept to `cpus`."""
    command, answers = command_of(program, side, order, path, source)
    command = [TASKSET, "-c", cpus, *command]
    read_end, write_end = os.pipe()
    os.write(write_end, answers)  # a line, well within a pipe's buffer
    os.close(write_end)
    null = os.open(os.devnull, os.O_WRONLY)
    actions = [(os.POSIX_SPAWN_DUP2, read_end, 0), (os.POSIX_SPAWN_DUP2, null, 1)]
    try:
        start = time.perf_counter()
        pid = os.posix_spawn(command[0], command, os.environ, file_actions=actions)
        _, status = os.waitpid(pid, 0)
        wall = time.perf_counter() - start
    finally:
        os.close(read_end)
        os.close(null)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"compare.py: {' '.join(command)} failed ({status})")
    return wall


PEAK_RUNS = 3


def measure(programs, work, order, cpus, new_file, runs):
    """Median ms, peak KiB and whether the bytes match the straightforward build's, by side."""
    paths = {side: os.path.join(work, side) for side in programs}
    walls = {side: [] for side in programs}
    # The limit copies the straightforward build's bytes, kept apart so that it is never rewritten.
    source = os.path.join(work, f"source{order}")
    if not os.path.exists(source):
        peak_once(programs["plain"], "plain", order, source, cpus, None)
    peak = {side: max(peak_once(program, side, order, paths[side], cpus, source)
                      for _ in range(PEAK_RUNS)) for side, program in programs.items()}
    others = [side for side in programs if side != "plain"]
    os.chdir(work)
    for run in range(runs):
        # The run right after the straightforward build's is slower when names are rewritten (the
        # same program on two sides measured 1.2 to 1.4x), so every other side takes that place in
        # its turn.
        shift = run % len(others)
        for side in ["plain", *others[shift:], *others[:shift]]:
            if new_file:
                os.remove(paths[side])
            walls[side].append(time_once(programs[side], side, order, paths[side], cpus, source))
    same = {side: filecmp.cmp(source, paths[side], shallow=False) for side in programs}
    return {side: statistics.median(walls[side]) * 1000 for side in programs}, peak, same


BUSY_LOOP = "while True: pass"


@contextlib.contextmanager
def busy_cpus(cpus):
    """A busy loop kept to each of `cpus` while the block runs; none, if `cpus` is empty."""
    loops = [subprocess.Popen(["taskset", "-c", str(cpu), sys.executable, "-c", BUSY_LOOP])
             for cpu in cpus]
    try:
        yield
    finally:
        for loop in loops:
            loop.kill()
        for loop in loops:
            loop.wait()


def bytes_word(matches):
    return "identical" if all(matches) else "DIFFERENT"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=15)
    parser.add_argument("--all", default=None, help="the CPUs of the 'all' rows (default: every one)")
    parser.add_argument("--two", default="0,1", help="the CPUs of the 'two' rows (default: 0,1)")
    parser.add_argument("--one", default="0", help="the CPU of the 'one' rows (default: 0)")
    parser.add_argument("--previous", metavar="ROOT",
                        help="another checkout whose program runs as a fourth side")
    parser.add_argument("--load", action="store_true",
                        help="a busy loop on every CPU while the programs run")
    parser.add_argument("orders", type=int, nargs="*", default=[100, 300, LARGEST])
    args = parser.parse_args()
    if not os.path.exists(GNU_TIME):
        sys.exit(f"compare.py: needs GNU time as {GNU_TIME} for the peak-memory figures "
                 "(Debian's package 'time')")
    build_dir = build(ROOT, PROGRAMS.values())
    programs = {side: os.path.join(build_dir, name) for side, name in PROGRAMS.items()}
    if args.previous:
        programs["previous"] = os.path.join(build(args.previous, [PROGRAMS["program"]]),
                                            PROGRAMS["program"])
    cpu_list = sorted(os.sched_getaffinity(0))
    everyone = args.all or ",".join(map(str, cpu_list))
    with open("/proc/cpuinfo") as info:
        model = next(line.split(":", 1)[1].strip() for line in info if line.startswith("model name"))
    load = os.getloadavg()[0]
    print(f"machine: {model}, {len(cpu_list)} CPUs, load average {load:.1f}; runs per cell: "
          f"{args.runs}; all: {everyone}, two: {args.two}, one: {args.one}"
          + ("; a busy loop on every CPU" if args.load else ""))
    print(f"{'order':>5} {'cpus':>4} {'file':>9} {'plain':>8} {'program':>8} "
          f"{'limit':>6} {'plain/':>7} {'prog/':>6} {'KiB plain':>9} {'program':>8}  bytes"
          + (f"{'previous':>12} {'prog/':>6}  bytes" if args.previous else ""))
    print(f"{'':>5} {'':>4} {'':>9} {'ms':>8} {'ms':>8} {'ms':>6} {'prog':>7} {'limit':>6}"
          + (f"{'':>30}{'ms':>8} {'prev':>6}" if args.previous else ""))
    results = {}
    with tempfile.TemporaryDirectory(dir=os.environ.get("COMPARE_DIR")) as work, \
            busy_cpus(cpu_list if args.load else []):
        for order in args.orders:
            cpu_sets = [("all", everyone)]
            if order == LARGEST and len(cpu_list) > 1:
                cpu_sets += [("2", args.two)]
            cpu_sets += [("1", args.one)]
            for label, cpus in cpu_sets:
                for new_file in (True, False):
                    ms, peak, same = measure(programs, work, order, cpus, new_file, args.runs)
                    results[order, label, new_file] = ms
                    print(f"{order:>5} {label:>4} {'new' if new_file else 'rewritten':>9} "
                          f"{ms['plain']:>8.1f} {ms['program']:>8.1f} "
                          f"{ms['limit']:>6.1f} {ms['plain'] / ms['program']:>6.1f}x "
                          f"{ms['program'] / ms['limit']:>5.2f}x {peak['plain']:>9} "
                          f"{peak['program']:>8}  {bytes_word(same[s] for s in PROGRAMS)}"
                          + (f"{ms['previous']:>8.1f} {ms['program'] / ms['previous']:>5.2f}x  "
                             f"{bytes_word([same['previous']])}" if args.previous else ""),
                          flush=True)

    for order in args.orders:
        ratios = [results[order, "all", new_file]["program"] / results[order, "1", new_file]["program"]
                  for new_file in (True, False)]
        print(f"order {order}: all CPUs take {ratios[0]:.2f}x the time on one with a new file, "
              f"{ratios[1]:.2f}x with the name rewritten")
    for new_file in (True, False):
        one, two = results.get((LARGEST, "1", new_file)), results.get((LARGEST, "2", new_file))
        if one and two:
            print(f"order {LARGEST}, {'a new file' if new_file else 'the name rewritten'} each run: "
                  f"two CPUs take {two['program'] / one['program']:.2f}x the time on one; one CPU "
                  f"is {one['plain'] / one['program']:.1f}x faster than the straightforward build")


if __name__ == "__main__":
    main()
