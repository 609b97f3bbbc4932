"""The Python package over the built library: refused calls, files, errors and the arrays' layout.

Run by CTest with GEN_TEST_SYSTEM_LIBRARY naming the built library and GEN_TEST_SYSTEM_DATA the
folder of golden digests and records computed by an independent implementation.
"""

import concurrent.futures
import errno
import gc
import hashlib
import os
import pathlib
import pydoc
import re
import signal
import subprocess
import sys
import warnings
import xml.etree.ElementTree as ET

import numpy as np
import pytest

import gen_test_system as gts

DATA = pathlib.Path(os.environ["GEN_TEST_SYSTEM_DATA"])
SOURCE = pathlib.Path(__file__).resolve().parents[2]


def golden_digests():
    """{order: (sha256, size)} of the reference files."""
    digests = {}
    for line in (DATA / "golden_digests.txt").read_text().splitlines():
        order, digest, size = line.split()
        digests[int(order)] = (digest, int(size))
    return digests


def golden_records():
    """[(order, line, fields)] of single records of the reference files."""
    records = []
    for line in (DATA / "golden_records.txt").read_text().splitlines():
        order, number, record = line.split(maxsplit=2)
        records.append((int(order), int(number), record.split()))
    return records


def digest(data):
    return hashlib.sha256(data).hexdigest(), len(data)


def bits(array):
    return np.ascontiguousarray(array).view(np.uint64)


@pytest.fixture(scope="module")
def system100():
    return gts.make(100)


def empty_system():
    return gts.System(np.empty((0, 0)), np.empty(0), np.empty(0))


# Each refused call names the error it must raise; after it the process must still be here and
# able to make a system. A system made with an order of 0 or less has no entries: it is written
# as the file of that order, but neither scored nor solved.
REFUSED_CALLS = {
    "default system scored": lambda s, path: gts.score(empty_system(), []),
    "default system solved": lambda s, path: gts.reference_solution(empty_system()),
    "default system condition": lambda s, path: empty_system().condition,
    "order 0 scored": lambda s, path: gts.score(gts.make(0), []),
    "order -5 scored": lambda s, path: gts.score(gts.make(-5), []),
    "order -5 solved": lambda s, path: gts.reference_solution(gts.make(-5)),
    "order 99": lambda s, path: gts.make(99),
    "order 701": lambda s, path: gts.make(701),
    "order 2**32 + 300": lambda s, path: gts.make(2**32 + 300),
    "order 99 written": lambda s, path: gts.write(99, path),
    "order 701 written": lambda s, path: gts.write(701, path),
    "threads -1": lambda s, path: gts.make(100, threads=-1),
    "threads -1 written": lambda s, path: gts.write(100, path, threads=-1),
    "empty answer": lambda s, path: gts.score(s, []),
    "answer one short": lambda s, path: gts.score(s, np.ones(99)),
    "answer one long": lambda s, path: gts.score(s, np.ones(101)),
    "answer of two dimensions": lambda s, path: gts.score(s, np.ones((100, 1))),
    "complex answer": lambda s, path: gts.score(s, s.x + 0j),
    "answer of strings": lambda s, path: gts.score(s, [str(value) for value in s.x]),
    "answer of Python objects": lambda s, path: gts.score(s, np.array(s.x, dtype=object)),
    "complex M": lambda s, path: gts.System(s.m * (1 + 1j), s.b, s.x),
    "path with a NUL byte": lambda s, path: gts.write(s, f"{path}\0.txt"),
    "M not square": lambda s, path: gts.System(np.ones((2, 3)), np.ones(2), np.ones(2)),
    "b of another order": lambda s, path: gts.System(s.m, np.ones(99), s.x),
}


@pytest.mark.parametrize("case", REFUSED_CALLS)
def test_refused_call_raises_value_error_and_the_process_goes_on(case, system100, tmp_path):
    path = tmp_path / "system.txt"
    # Refused outright: no warning (numpy's ComplexWarning) and no part of a value dropped.
    with pytest.raises(ValueError) as refused, warnings.catch_warnings():
        warnings.simplefilter("error")
        REFUSED_CALLS[case](system100, path)
    assert str(refused.value)
    assert not path.exists()
    assert gts.make(100).order == 100


# Each: an attribute of a System and a value that does not fit the system's arrays.
REBOUND = {
    "order 700": ("order", 700),
    "M of 4 values": ("m", np.zeros(4)),
    "M 3 x 3": ("m", np.zeros((3, 3))),
    "b of 2 values": ("b", np.zeros(2)),
    "x of float32": ("x", np.zeros(100, dtype=np.float32)),
    "condition": ("condition", 1.0),
}


@pytest.mark.parametrize("case", REBOUND)
def test_system_attributes_cannot_be_rebound(case, tmp_path):
    s = gts.make(100)
    name, value = REBOUND[case]
    with pytest.raises(AttributeError):
        setattr(s, name, value)
    gts.write(s, tmp_path / "system.txt")
    assert digest((tmp_path / "system.txt").read_bytes()) == golden_digests()[100]


# Each: a change numpy allows in place on a System's array, after which the array no longer
# holds the order's values one after another; every call that hands the arrays to the library
# must refuse the system rather than read past them.
RESHAPED = {
    "M flattened": lambda s: setattr(s.m, "shape", (100 * 100,)),
    "M viewed as float32": lambda s: setattr(s.m, "dtype", np.float32),
    "b of stride 0": lambda s: setattr(s.b, "strides", (0,)),
    "x viewed as two rows": lambda s: setattr(s.x, "shape", (2, 50)),
}
CALLS_ON_A_SYSTEM = {
    "score": lambda s, path: gts.score(s, np.ones(100)),
    "write": lambda s, path: gts.write(s, path),
    "reference solution": lambda s, path: gts.reference_solution(s),
    "condition": lambda s, path: s.condition,
}


@pytest.mark.parametrize("change", RESHAPED)
def test_system_whose_array_was_changed_in_place_is_refused(change, tmp_path):
    # One system as it was made (its condition not yet known), one already scored.
    fresh, scored = gts.make(100), gts.make(100)
    kept = gts.score(scored, scored.x)
    for s in (fresh, scored):
        RESHAPED[change](s)
    path = tmp_path / "system.txt"
    calls = dict(CALLS_ON_A_SYSTEM, report=lambda s, path: kept.report())
    for name, refused in calls.items():
        with pytest.raises(ValueError, match="float64 values in a row"):
            refused(fresh, path)
    assert not path.exists()


@pytest.mark.parametrize("order", [0, -5])
def test_order_of_no_entries_is_the_file_of_the_order_alone(order, tmp_path):
    made = gts.make(order)
    assert (made.order, made.m.shape, made.b.shape) == (order, (0, 0), (0,))
    for source in (order, made):
        gts.write(source, tmp_path / "system.txt")
        assert (tmp_path / "system.txt").read_bytes() == str(order).encode()
        assert gts.read(tmp_path / "system.txt").order == order


def test_order_must_be_a_whole_number():
    with pytest.raises(TypeError):
        gts.make(300.0)


def child(script, **options):
    """The standard output of a child interpreter that runs script with gen_test_system as g."""
    command = [sys.executable, "-c", "import gen_test_system as g\n" + script]
    return subprocess.run(command, stdout=subprocess.PIPE, check=True, **options).stdout


def test_dash_is_standard_output_and_input(tmp_path):
    # In children, so that the library's own reads and writes of file descriptors 0 and 1 are
    # what goes through the pipes.
    written = child("g.write(g.make(100), '-')", cwd=tmp_path)
    assert digest(written) == golden_digests()[100]
    assert list(tmp_path.iterdir()) == []
    assert child("print(g.read('-', strict=True).order)", input=written) == b"100\n"


def signal_dispositions():
    """The kernel's masks of the signals this process catches and ignores (signal.getsignal
    shows only Python's own handlers)."""
    with open("/proc/self/status") as status:
        return [line for line in status if line.startswith(("SigCgt:", "SigIgn:"))]


def test_process_keeps_its_cpu_mask_and_signal_dispositions(tmp_path):
    # A process's first thread has glibc install handlers of its own: one is started first, so
    # that only the library's changes show.
    concurrent.futures.ThreadPoolExecutor(1).submit(lambda: None).result()
    mask = os.sched_getaffinity(0)
    dispositions = signal_dispositions()
    gts.write(gts.make(300), tmp_path / "system.txt")
    gts.write(300, tmp_path / "system.txt")
    gts.score(gts.read(tmp_path / "system.txt"), np.zeros(300))
    assert os.sched_getaffinity(0) == mask
    assert signal_dispositions() == dispositions


@pytest.mark.parametrize("order", sorted(golden_digests()))
def test_round_trip_through_a_file_bit_for_bit(order, tmp_path):
    made = gts.make(order)
    from_system = tmp_path / "from_system.txt"
    from_order = tmp_path / "from_order.txt"
    gts.write(made, from_system)
    gts.write(order, str(from_order), threads=1)
    assert digest(from_system.read_bytes()) == golden_digests()[order]
    assert from_order.read_bytes() == from_system.read_bytes()

    read = gts.read(from_system, strict=True)
    assert read.order == order
    for name in ("m", "b", "x"):
        assert np.array_equal(bits(getattr(read, name)), bits(getattr(made, name))), name
    assert read.condition > 1


def test_same_bits_on_every_thread_count(system100):
    for threads in (1, 2, 5):
        assert np.array_equal(bits(gts.make(100, threads=threads).m), bits(system100.m))


def test_calls_on_several_threads_at_once(system100):
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        made = list(pool.map(lambda _: gts.make(100, threads=2), range(8)))
    for s in made:
        assert np.array_equal(bits(s.m), bits(system100.m))


@pytest.mark.parametrize("order", sorted({order for order, _, _ in golden_records()}))
def test_arrays_layout(order):
    s = gts.make(order)
    for array, shape in ((s.m, (order, order)), (s.b, (order,)), (s.x, (order,))):
        assert array.shape == shape
        assert array.dtype == np.float64
        assert array.flags.c_contiguous
        assert not array.flags.writeable
    assert s.m.strides == (8 * order, 8)
    assert np.array_equal(s.x, np.arange(order) % (order // 100) + 1.0)
    assert np.array_equal(bits(s.m), bits(s.m.T))
    # Records after the first line: M row by row, then b; each value is exact in 21 digits.
    for record_order, line, fields in golden_records():
        if record_order != order or line == 1:
            continue
        if len(fields) == 3:
            i, j, value = fields
            assert s.m[int(i), int(j)] == float(value), fields
        else:
            i, value = fields
            assert s.b[int(i)] == float(value), fields


def test_order_700_arrays_outlive_their_system_and_round_trip(tmp_path):
    # M of order 700 fills whole huge pages, in a mapping of its own: M must stay readable
    # after its System is gone, and be what a file written from it gives back.
    made = gts.make(700)
    m, b = made.m, made.b
    del made
    gc.collect()
    assert m.shape == (700, 700) and m.strides == (8 * 700, 8) and m.flags.c_contiguous
    assert not m.flags.writeable
    assert np.array_equal(bits(m), bits(m.T))
    gts.write(700, tmp_path / "system700.txt")
    read = gts.read(tmp_path / "system700.txt", strict=True)
    assert np.array_equal(bits(read.m), bits(m))
    assert np.array_equal(bits(read.b), bits(b))


def root_bytes(array):
    """The bytes of the memory at the root of an array's chain of bases."""
    while isinstance(array, np.ndarray) and array.base is not None:
        array = array.base
    return memoryview(array).nbytes


@pytest.mark.parametrize("order", [300, 600, 700])
def test_read_gives_the_made_system_in_room_of_its_size(order, tmp_path):
    # M's rows go to room for the largest order while the file is read: an M that fills a huge
    # page keeps it, a smaller one has room of its own.
    made = gts.make(order)
    gts.write(order, tmp_path / "system.txt")
    read = gts.read(tmp_path / "system.txt", strict=True)
    for name in ("m", "b", "x"):
        assert np.array_equal(bits(getattr(read, name)), bits(getattr(made, name))), name
    assert read.m.flags.c_contiguous and not read.m.flags.writeable
    assert root_bytes(read.m) <= read.m.nbytes + (4 << 20)


def test_read_700_from_standard_input(tmp_path):
    gts.write(700, tmp_path / "system.txt")
    script = "import numpy as np\ns = g.read('-', strict=True)\nprint(np.array_equal(s.m, g.make(700).m))"
    with open(tmp_path / "system.txt", "rb") as file:
        assert child(script, stdin=file) == b"True\n"


# A fault in the last record of the order-700 file, found after every row of M was taken.
LATE_DAMAGE = {
    "b not M x": lambda text: text[:-6] + bytes([text[-6] ^ 1]) + text[-5:],
    "cut short": lambda text: text[: text.rindex(b"\n")],
}


@pytest.mark.parametrize("damage", LATE_DAMAGE)
def test_late_fault_in_the_largest_file_is_invalid_system_error(damage, tmp_path):
    path = tmp_path / "damaged.txt"
    gts.write(700, path)
    path.write_bytes(LATE_DAMAGE[damage](path.read_bytes()))
    with pytest.raises(gts.InvalidSystemError) as failure:
        gts.read(path)
    assert failure.value.line == 1 + 700 * 700 + 700


def test_callers_arrays_are_used_in_place(system100):
    m, b, x = system100.m.copy(), system100.b.copy(), system100.x.copy()
    wrapped = gts.System(m, b, x)
    assert np.shares_memory(wrapped.m, m) and np.shares_memory(wrapped.b, b)
    assert m.flags.writeable
    assert gts.score(wrapped, x).passed


def test_scores():
    s = gts.make(300)
    exact = gts.score(s, s.x)
    assert exact.passed and exact.residual_passed and exact.forward_error_passed
    assert exact.largest_error == 0

    reference = gts.reference_solution(s)
    assert reference.shape == (300,)
    assert gts.score(s, reference).passed

    # Along the eigenvector of the smallest eigenvalue: a small residual, an error far beyond
    # what the conditioning allows.
    smallest = np.linalg.eigh(s.m)[1][:, 0]
    off = gts.score(s, s.x + 1e-4 * smallest / abs(smallest).max())
    assert off.residual_passed and not off.forward_error_passed and not off.passed


def test_missing_file_is_file_not_found(tmp_path):
    missing = tmp_path / "missing.txt"
    with pytest.raises(FileNotFoundError) as failure:
        gts.read(missing)
    assert failure.value.errno == errno.ENOENT
    assert failure.value.filename == str(missing)


# Each: a file the library refuses after no failed system call, so without an errno.
FILES_WITHOUT_ERRNO = {
    "endless": lambda tmp_path: "/dev/zero",
    "over 64 MiB": lambda tmp_path: sparse_file(tmp_path / "large.txt", (64 << 20) + 1),
}


def sparse_file(path, size):
    with open(path, "wb") as file:
        file.truncate(size)
    return str(path)


@pytest.mark.parametrize("case", FILES_WITHOUT_ERRNO)
def test_file_error_without_errno_reads_as_its_message(case, tmp_path):
    path = FILES_WITHOUT_ERRNO[case](tmp_path)
    with pytest.raises(OSError) as failure:
        gts.read(path)
    assert failure.value.errno is None and failure.value.filename == path
    assert str(failure.value) == f"'{path}' is larger than any system file"


def test_write_into_a_missing_folder_is_os_error_and_leaves_nothing(system100, tmp_path):
    target = tmp_path / "no_folder" / "system.txt"
    for write in (lambda: gts.write(system100, target), lambda: gts.write(100, target)):
        with pytest.raises(OSError) as failure:
            write()
        assert failure.value.errno == errno.ENOENT
        assert failure.value.filename == str(target)
    assert list(tmp_path.iterdir()) == []


def test_old_file_kept_when_write_fails(system100, tmp_path):
    folder = tmp_path / "read_only"
    folder.mkdir()
    old = folder / "system.txt"
    old.write_bytes(b"old")
    folder.chmod(0o500)
    try:
        if os.access(folder, os.W_OK):
            pytest.skip("the folder stays writable for this user")
        with pytest.raises(PermissionError) as failure:
            gts.write(system100, old)
        assert failure.value.errno == errno.EACCES
    finally:
        folder.chmod(0o700)
    assert old.read_bytes() == b"old"


@pytest.mark.parametrize(
    "damage, line",
    [
        (lambda lines: lines[:-1], 10101),  # cut short: b[99] missing
        (lambda lines: lines[:4] + [b"  0   3  1.00000000000000000000e+00"] + lines[5:], 302),
        (lambda lines: lines[:10001] + [b"  0  6.68538232843141936534e+01"] + lines[10002:], 10002),
        (lambda lines: [b"abc"] + lines[1:], 1),
    ],
    ids=["cut short", "M not symmetric", "b not M x", "no order"],
)
def test_damaged_file_is_invalid_system_error_with_line(damage, line, tmp_path):
    path = tmp_path / "damaged.txt"
    gts.write(100, path)
    path.write_bytes(b"\n".join(damage(path.read_bytes().split(b"\n"))))
    with pytest.raises(gts.InvalidSystemError) as failure:
        gts.read(path)
    assert isinstance(failure.value, ValueError)
    assert failure.value.line == line
    assert failure.value.filename == str(path)
    assert str(failure.value)


def test_memory_running_out_is_memory_error():
    # In a child whose address space is capped just above what it already holds.
    script = """
import resource
with open("/proc/self/statm") as statm:
    held = int(statm.read().split()[0]) * resource.getpagesize()
resource.setrlimit(resource.RLIMIT_AS, (held + (1 << 20), resource.RLIM_INFINITY))
try:
    g.make(700)
except MemoryError:
    print("MemoryError")
resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
print(g.make(100).order)
"""
    assert child(script).split() == [b"MemoryError", b"100"]


def test_version_and_help():
    assert gts.__version__ == gts.version()
    assert len(gts.__version__.split(".")) == 3
    for name in gts.__all__:
        assert getattr(gts, name).__doc__ or name == "STANDARD_STREAM"


# help() of the package, and of each public object on its own, in an 80-column terminal.
HELP_WIDTH = 80


def test_help_fits_80_columns():
    texts = {"gen_test_system": pydoc.render_doc(gts, renderer=pydoc.plaintext)}
    for name in gts.__all__:
        if callable(getattr(gts, name)):
            texts[name] = pydoc.plaintext.document(getattr(gts, name), name)
    wide = [(name, line) for name, text in texts.items() for line in text.splitlines()
            if len(line) > HELP_WIDTH]
    assert wide == []


# ---- The report, the picture and the sweep ----

# The keys check_test_system(1) lists for the report and for each answer's figures.
REPORT_KEYS = {"system_file", "version", "order", "norm_m", "norm_b", "condition_number", "valid",
               "fault", "same_as_this_build", "first_difference_line", "difference", "reference",
               "solution", "solution_fault", "verdict"}
FIGURE_KEYS = {"largest_error", "relative_error", "scaled_residual", "residual_threshold",
               "residual_test", "forward_error_ratio", "forward_error_threshold",
               "forward_error_test", "forward_error_judged", "first_non_finite",
               "whole_numbers", "notes", "why_null", "passed", "verdict"}
SVG = "{http://www.w3.org/2000/svg}"


def read_back(tmp_path):
    path = tmp_path / "system100.txt"
    gts.write(100, path)
    return gts.read(path), str(path)


# Each: how the system is had, and the name the report gives it.
SYSTEM_SOURCES = {
    "made": lambda tmp_path: (gts.make(100), ""),
    "read from a file": read_back,
}


def off_along_the_smallest_eigenvector(m, x, ratio=60):
    """x moved along M's eigenvector of the smallest eigenvalue until its forward error ratio is
    about `ratio`: past the threshold of 30, while its scaled residual, some 15 times smaller,
    stays below 16."""
    smallest = np.linalg.eigh(m)[1][:, 0]
    size = ratio * np.linalg.cond(m, 1) * 2.0**-53 * abs(x).sum()
    return x + size * smallest / abs(smallest).sum()


@pytest.mark.parametrize("source", SYSTEM_SOURCES)
@pytest.mark.parametrize("reference", [False, True])
def test_score_report_has_every_listed_key(source, reference, tmp_path):
    s, name = SYSTEM_SOURCES[source](tmp_path)
    report = gts.score(s, np.linalg.solve(s.m, s.b)).report(reference=reference)
    assert set(report) == REPORT_KEYS
    assert set(report["solution"]) == FIGURE_KEYS
    assert report["system_file"] == name and report["order"] == 100
    assert report["valid"] and report["same_as_this_build"] and report["verdict"] == "PASSED"
    assert report["condition_number"] == pytest.approx(s.condition, rel=0, abs=0)
    if reference:
        assert set(report["reference"]) == FIGURE_KEYS and report["reference"]["passed"]
    else:
        assert report["reference"] is None


def test_score_report_of_a_failed_answer_says_what_failed(system100):
    off = off_along_the_smallest_eigenvector(system100.m, system100.x)
    report = gts.score(system100, off).report()
    assert report["solution"]["forward_error_test"] == "FAILED"
    assert report["verdict"].startswith("FAILED: the forward error ratio")


def test_score_picture_is_svg_with_a_point_per_component(system100):
    figures = gts.score(system100, gts.reference_solution(system100))
    root = ET.fromstring(figures._repr_svg_())
    assert root.tag == SVG + "svg"
    lines = [line.get("points").split() for line in root.iter(SVG + "polyline")]
    # The answer and the reference solve, in the errors' panel and the residuals': a line breaks
    # where a value is exactly zero (drawn on the floor's row), so each curve is one or more lines.
    assert len(lines) >= 4 and all(len(points) <= 100 for points in lines)


# Each solver for a sweep over three orders, the order it makes FAILED and what the row says.
def perturbed_at_101(m, b):
    x = np.linalg.solve(m, b)
    return off_along_the_smallest_eigenvector(m, x) if len(b) == 101 else x


def raising_at_101(m, b):
    if len(b) == 101:
        raise np.linalg.LinAlgError("Singular matrix")
    return np.linalg.solve(m, b)


SWEEP_SOLVERS = {
    "numpy.linalg.solve": (np.linalg.solve, None, None),
    "perturbed along the smallest eigenvector": (
        perturbed_at_101, 101, "FAILED: the forward error ratio is not below 30"),
    "raising": (raising_at_101, 101, "FAILED: the solver raised LinAlgError: Singular matrix"),
    "complex": (
        lambda m, b: np.linalg.solve(m, b) + (1j if len(b) == 102 else 0),
        102,
        "the solver's answer must be real numbers, not values of type complex128",
    ),
    "of the wrong shape": (
        lambda m, b: np.ones(3) if len(b) == 100 else np.linalg.solve(m, b),
        100,
        "shape (3,) for order 100",
    ),
}


@pytest.mark.parametrize("case", SWEEP_SOLVERS)
def test_sweep_rows_and_their_summary(case):
    solve, failing, says = SWEEP_SOLVERS[case]
    result = gts.sweep(solve, orders=[100, 101, 102])
    assert len(result) == 3 and [row.order for row in result] == [100, 101, 102]
    assert [row.passed for row in result] == [row.order != failing for row in result]
    assert result.summary.failed == (failing is not None) and result.passed == (failing is None)
    report = result.json()
    assert [row["passed"] for row in report["orders"]] == [row.passed for row in result]
    assert report["summary"]["orders_run"] == 3
    for row, kept in zip(result, report["orders"]):
        assert row.condition > 1 and row.seconds >= 0
        if row.score is not None:
            assert set(kept["solution"]) == FIGURE_KEYS
            assert kept["solution"]["forward_error_ratio"] == row.score.forward_error_ratio
    if failing is not None:
        shown = result[failing - 100]
        assert says in report["orders"][failing - 100]["verdict"]
        assert (shown.score is None) == (shown.failure is not None)
    lines = ET.fromstring(result._repr_svg_()).iter(SVG + "polyline")
    assert all(len(line.get("points").split()) <= 3 for line in lines)


def test_keyboard_interrupt_stops_the_sweep():
    seen = []

    def interrupted(m, b):
        seen.append(len(b))
        if len(b) == 101:
            raise KeyboardInterrupt
        return np.linalg.solve(m, b)

    with pytest.raises(KeyboardInterrupt):
        gts.sweep(interrupted, orders=[100, 101, 102, 103])
    assert seen == [100, 101]


def test_worst_orders_are_the_command_lines():
    header = (SOURCE / "include" / "gen_test_system" / "sweep.h").read_text()
    listed = re.search(r"WORST_ORDERS = \{([^}]*)\}", header).group(1)
    worst = sorted(int(order) for order in listed.split(","))
    result = gts.sweep(lambda m, b: np.linalg.solve(m, b), orders="worst", jobs=2, threads=1)
    assert [row.order for row in result] == worst


# A child whose solver waits until the parent's SIGINT has reached Python's handler (the one
# Python installs, wrapped to record that it ran), then returns: KeyboardInterrupt must end the
# sweep once the solves under way return, with no callback's exception lost on the way.
INTERRUPTED_SWEEP = """
import signal, sys, threading, numpy as np
interrupted = threading.Event()
def handler(number, frame):
    interrupted.set()
    signal.default_int_handler(number, frame)
signal.signal(signal.SIGINT, handler)
def slow(m, b):
    # One write a line, so that the jobs' lines do not mix.
    sys.stdout.write("after\\n" if interrupted.is_set() else "before\\n")
    sys.stdout.flush()
    interrupted.wait()
    return np.linalg.solve(m, b)
g.sweep(slow, orders=range(100, 200), jobs=int(sys.argv[1]), threads=1)
"""


@pytest.mark.parametrize("jobs", [1, 4])
def test_interrupt_stops_the_sweep_once_the_solves_under_way_return(jobs):
    command = [sys.executable, "-c", "import gen_test_system as g\n" + INTERRUPTED_SWEEP, str(jobs)]
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        first = process.stdout.readline()
        process.send_signal(signal.SIGINT)
        # A bound against a hang, not a measure of speed.
        out, err = process.communicate(timeout=120)
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
    assert first == "before\n", err
    assert process.returncode == -signal.SIGINT, err
    assert err.rstrip().endswith("KeyboardInterrupt"), err
    assert "Exception ignored" not in err and "status" not in err, err
    # A job may begin one more solve in the moment between the handler and the sweep's stop
    # flag; without the flag every one of the 100 orders would be solved.
    begun = ["before"] + out.split()
    assert begun.count("before") <= jobs and len(begun) <= 2 * jobs, begun


def test_sweep_on_two_jobs_keeps_the_orders():
    result = gts.sweep(np.linalg.solve, orders=[102, 100, 101], jobs=2, threads=1)
    assert [row.order for row in result] == [102, 100, 101] and result.passed


# Each refused call with what its ValueError says.
REFUSED_REPORTS = {
    "order 99 swept": (lambda: gts.sweep(np.linalg.solve, orders=[99]), "100 to 700"),
    "orders as a word other than worst": (
        lambda: gts.sweep(np.linalg.solve, orders="304"), "whole numbers, or 'worst'"),
    "jobs -1": (lambda: gts.sweep(np.linalg.solve, orders=[100], jobs=-1), "job count -1"),
    "threads -1": (lambda: gts.sweep(np.linalg.solve, orders=[100], threads=-1),
                   "thread count -1"),
    "a sweep row's score reported": (
        lambda: gts.sweep(np.linalg.solve, orders=[100])[0].score.report(), "keeps no system"),
}


@pytest.mark.parametrize("case", REFUSED_REPORTS)
def test_refused_report_or_sweep(case):
    call, says = REFUSED_REPORTS[case]
    with pytest.raises(ValueError, match=says):
        call()
