"""The Python package over the built library: refused calls, files, errors and the arrays' layout.

Run by CTest with GEN_TEST_SYSTEM_LIBRARY naming the built library and GEN_TEST_SYSTEM_DATA the
folder of golden digests and records computed by an independent implementation.
"""

import concurrent.futures
import errno
import hashlib
import os
import pathlib
import subprocess
import sys

import numpy as np
import pytest

import gen_test_system as gts

DATA = pathlib.Path(os.environ["GEN_TEST_SYSTEM_DATA"])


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
    "path with a NUL byte": lambda s, path: gts.write(s, f"{path}\0.txt"),
    "M not square": lambda s, path: gts.System(np.ones((2, 3)), np.ones(2), np.ones(2)),
    "b of another order": lambda s, path: gts.System(s.m, np.ones(99), s.x),
}


@pytest.mark.parametrize("case", REFUSED_CALLS)
def test_refused_call_raises_value_error_and_the_process_goes_on(case, system100, tmp_path):
    path = tmp_path / "system.txt"
    with pytest.raises(ValueError) as refused:
        REFUSED_CALLS[case](system100, path)
    assert str(refused.value)
    assert not path.exists()
    assert gts.make(100).order == 100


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
