"""Systems, files and scores: numpy arrays the library fills in place, and the calls on them."""

from __future__ import annotations

import ctypes
import json
import mmap
import os
import sys
from typing import TYPE_CHECKING, Any, Dict, List, Optional, Tuple, Union

import numpy as np
import numpy.typing as npt

from . import _library
from ._library import PathLike, c_int, call, encode_path, library
from ._options import Options, options_asked
from ._record import Record

# The path that stands for standard input where a file is read, standard output where one is
# written.
STANDARD_STREAM = "-"


def _sizes(order: int) -> Tuple[int, int]:
    m_length = ctypes.c_size_t()
    vector_length = ctypes.c_size_t()
    call(library.gts_sizes, order, ctypes.byref(m_length), ctypes.byref(vector_length))
    return m_length.value, vector_length.value


def _read_only(array: np.ndarray) -> np.ndarray:
    view = array.view()
    view.flags.writeable = False
    return view


# The kinds of numpy values that become float64 whole: integers and floating point (a complex
# value would lose its imaginary part, a string or an object is no number).
_REAL_KINDS = "iuf"


def _real(values: npt.ArrayLike, what: str) -> np.ndarray:
    """``values`` as float64, C-contiguous and aligned: as they are where they already are so,
    else converted once."""
    array = np.asarray(values)
    if array.dtype.kind not in _REAL_KINDS:
        raise ValueError(f"{what} must be real numbers, not values of type {array.dtype}")
    return np.require(array, dtype=np.float64, requirements=["C", "A"])


def _vector(values: npt.ArrayLike, what: str) -> np.ndarray:
    array = _real(values, what)
    if array.ndim != 1:
        raise ValueError(f"{what} must be one-dimensional, not of shape {array.shape}")
    return array


def _address(array: Any, shape: Tuple[int, ...], what: str) -> int:
    """Where the library may read ``shape`` float64 values one after another, once ``array`` is
    found to hold them so: the one check before any pointer leaves Python."""
    if not (
        isinstance(array, np.ndarray)
        and array.shape == shape
        and array.dtype == np.float64
        and array.flags.c_contiguous
        and array.flags.aligned
    ):
        found = (
            f"{array.shape} {array.dtype}"
            if isinstance(array, np.ndarray)
            else type(array).__name__
        )
        raise ValueError(f"{what} must be {shape} float64 values in a row, not {found}")
    address: int = array.ctypes.data
    return address


class System:
    """A test system M x = b of order n with its known solution x.

    ``m`` is n x n, ``b`` and ``x`` hold n values, all float64,
    C-contiguous and read-only: M is row by row with leading
    dimension n (and, being symmetric bit for bit, also its own
    column-major form), so ``m`` goes to LAPACK or ``numpy.linalg``
    as it is. A solver that works in place needs ``m.copy()``.

    ``order`` is n, the number of unknowns: as in a system file, an
    order of 0 or less is a system with no entries, which can be
    written but not scored or solved. The attributes cannot be
    rebound, and every call checks the arrays against the order
    before the library reads them.

    ``options`` is what the system was made of (an Options), which
    every score, report and picture of it takes: a single-precision
    system is judged with u = 2^-24. It is None where they are not
    known (a file read without them, the caller's arrays given none):
    such a system is judged as the default one is.

    ``make`` and ``read`` give a system whose arrays the library
    filled in place. ``System(m, b, x, condition, options)`` wraps
    arrays of the caller's: float64 C-contiguous arrays are used
    without a copy (a read-only view of them), anything else is
    converted once; complex values and strings are refused.
    """

    __slots__ = ("_order", "_m", "_b", "_x", "_condition", "_options", "_name", "_file")

    def __init__(
        self,
        m: npt.ArrayLike,
        b: npt.ArrayLike,
        x: npt.ArrayLike,
        condition: Optional[float] = None,
        options: Optional[Options] = None,
    ) -> None:
        matrix = _real(m, "M")
        if matrix.ndim != 2 or matrix.shape[0] != matrix.shape[1]:
            raise ValueError(f"M must be square, not of shape {matrix.shape}")
        order = matrix.shape[0]
        vectors = [_vector(b, "b"), _vector(x, "x")]
        for name, vector in zip("bx", vectors):
            if vector.shape[0] != order:
                raise ValueError(
                    f"{name} holds {vector.shape[0]} values for a system of order {order}"
                )
        if options is not None and not isinstance(options, Options):
            raise TypeError(f"options must be an Options, not {type(options).__name__}")
        self._set(c_int(order, "order"), matrix, vectors[0], vectors[1], condition, options)

    def _set(
        self,
        order: int,
        m: np.ndarray,
        b: np.ndarray,
        x: np.ndarray,
        condition: Optional[float],
        options: Optional[Options],
    ) -> None:
        self._order = order
        self._m, self._b, self._x = (_read_only(array) for array in (m, b, x))
        self._condition = condition
        # The C form, kept as long as the system, for the pointer each call is given.
        self._options = None if options is None else (options, options._as_c())
        self._name: Optional[str] = None
        self._file: Optional[_library.FileReport] = None

    @property
    def order(self) -> int:
        """n, the number of unknowns."""
        return self._order

    @property
    def m(self) -> np.ndarray:
        """M, n x n, row by row."""
        return self._m

    @property
    def b(self) -> np.ndarray:
        """b = M x, n values."""
        return self._b

    @property
    def x(self) -> np.ndarray:
        """The known solution, n values."""
        return self._x

    @property
    def options(self) -> Optional[Options]:
        """What the system was made of; None: not known."""
        return None if self._options is None else self._options[0]

    @property
    def condition(self) -> float:
        """kappa_1(M), estimated from M's Cholesky factor (on first
        use, then kept)."""
        if self._condition is None:
            estimate = ctypes.c_double()
            call(library.gts_condition, ctypes.byref(self._as_c()), ctypes.byref(estimate))
            self._condition = estimate.value
        return self._condition

    def _as_c(self) -> _library.System:
        n = max(self._order, 0)
        return _library.System(
            order=self._order,
            m=_address(self._m, (n, n), "the system's M"),
            b=_address(self._b, (n,), "the system's b"),
            x=_address(self._x, (n,), "the system's x"),
            condition=self._condition or 0.0,
            options=None if self._options is None else ctypes.pointer(self._options[1]),
        )

    def __repr__(self) -> str:
        return f"<gen_test_system.System of order {self._order}>"


class Score(Record):
    """How close an answer x^ comes to the known x (inf-norms unless
    said otherwise).

    ``largest_error``: max |x^ - x|.
    ``relative_error``: ||x^ - x|| / ||x||.
    ``scaled_residual``: ||M x^ - b|| / (eps (||M|| ||x^|| + ||b||) n),
    and ``residual_passed`` when it is below 16 (HPL's threshold).
    ``forward_error_ratio``: ||x^ - x||_1 / (||x||_1 kappa_1(M) eps),
    and ``forward_error_passed`` when it is below 30 (LAPACK's test
    programs' threshold); eps = 2^-53, or u = 2^-24 for a system in
    single precision.
    ``forward_error_judged``: False where 30 kappa_1 u is too large
    for the ratio to fail any answer (NOT JUDGED: the verdict then
    rests on the residual).
    ``first_non_finite``: the first i where x^[i] is not finite, or
    None.
    ``whole_numbers``: x and x^ are whole numbers, so that a rounding
    of the answer could hide its error.
    ``passed``: both.

    A score from ``score`` keeps its system and answer: ``report()``
    gives check_test_system's JSON report of them as a dict, ``svg()``
    its picture, which Jupyter shows by itself. A sweep's rows hold
    scores without them.
    """

    __slots__ = (
        "largest_error",
        "relative_error",
        "scaled_residual",
        "forward_error_ratio",
        "residual_passed",
        "forward_error_passed",
        "forward_error_judged",
        "first_non_finite",
        "whole_numbers",
        "passed",
        "_system",
        "_answer",
    )
    if TYPE_CHECKING:  # for type checkers only: help() would show them whole
        largest_error: float
        relative_error: float
        scaled_residual: float
        forward_error_ratio: float
        residual_passed: bool
        forward_error_passed: bool
        forward_error_judged: bool
        first_non_finite: Optional[int]
        whole_numbers: bool
        passed: bool
        _system: Optional[System]
        _answer: Optional[np.ndarray]

    def _text(self, function: Any, reference: bool) -> str:
        if self._system is None or self._answer is None:
            raise ValueError("this score keeps no system and answer to report on")
        system = self._system._as_c()
        file = self._system._file
        name = self._system._name
        answer = _library.Answer(
            system=ctypes.pointer(system),
            system_name=None if name is None else encode_path(name),
            file=None if file is None else ctypes.pointer(file),
            x_hat=_address(self._answer, (max(system.order, 0),), "the answer"),
            length=max(system.order, 0),
            reference=int(reference),
        )
        return _library.text(function, ctypes.byref(answer))

    def report(self, reference: bool = False) -> Dict[str, Any]:
        """check_test_system's JSON report of the system and the
        answer, as a dict with the keys check_test_system(1) lists;
        with ``reference``, the reference solve's figures too.

        Raises ValueError for a score that keeps no system and answer.
        """
        report: Dict[str, Any] = json.loads(self._text(library.gts_answer_json, reference))
        return report

    def svg(self) -> str:
        """check_test_system --plot's picture of the answer beside the
        reference solve, as the text of a self-contained SVG document.

        Raises ValueError for a score that keeps no system and answer.
        """
        return self._text(library.gts_answer_svg, True)

    def _repr_svg_(self) -> Optional[str]:
        # Jupyter shows the text form instead where there is no picture.
        return None if self._system is None else self.svg()


def _huge_page_bytes() -> Optional[int]:
    """The size of a transparent huge page, where the kernel gives them to a mapping that asks."""
    if not hasattr(mmap, "MADV_HUGEPAGE"):
        return None
    try:
        with open(_HUGE_PAGE_SIZE_FILE) as size:
            return int(size.read())
    except (OSError, ValueError):
        return None


_HUGE_PAGE_SIZE_FILE = "/sys/kernel/mm/transparent_hugepage/hpage_pmd_size"
_HUGE_PAGE_BYTES = _huge_page_bytes()


def _empty_matrix(n: int) -> np.ndarray:
    """Room for an n x n M. Fresh pages of 4 KiB cost a fault each, taken at once by every thread
    that writes M: make(700) on 15 CPUs took 7 ms in np.empty's pages against 1.6 ms in huge
    pages, two faults in all (bench/bindings.py). So M has a mapping of its own, aligned to a
    huge page and asking for them; without them it is np.empty's room."""
    size = n * n * np.dtype(np.float64).itemsize
    huge = _HUGE_PAGE_BYTES
    if huge is None or size < huge:
        return np.empty((n, n))
    try:
        # One huge page more than M, to start M on a boundary: address space, never touched.
        room = mmap.mmap(-1, size + huge, flags=mmap.MAP_PRIVATE | mmap.MAP_ANONYMOUS)
    except OSError:
        # No room for the mapping: np.empty's MemoryError says so, if it finds none either.
        return np.empty((n, n))
    try:
        room.madvise(mmap.MADV_HUGEPAGE)
    except OSError:
        pass
    whole = np.frombuffer(room, dtype=np.uint8)
    start = -whole.ctypes.data % huge
    return whole[start : start + size].view(np.float64).reshape(n, n)


Buffers = Optional[Tuple[np.ndarray, np.ndarray, np.ndarray]]


def _empty_system(order: int) -> Buffers:
    """Room for a system of ``order``; None past the largest order any options serve, where the
    library, given no room, refuses the order itself. The orders below it that the options do
    not serve are the library's to refuse too: gts_sizes knows the default system's alone."""
    if order > _library.MAX_ORDER:
        return None
    n = max(order, 0)
    return _empty_matrix(n), np.empty(n), np.empty(n)


def _addresses(buffers: Buffers) -> Tuple[Optional[int], ...]:
    if buffers is None:
        return None, None, None
    return tuple(array.ctypes.data for array in buffers)


def _from_library(
    order: int,
    buffers: Buffers,
    condition: Optional[float],
    options: Optional[Options],
) -> System:
    assert buffers is not None, "the library accepted an order it has no room for"
    system = System.__new__(System)
    system._set(order, *buffers, condition, options)
    return system


def _threads(threads: Optional[int]) -> int:
    # 0 asks the library for as many threads as the process may use.
    return 0 if threads is None else c_int(threads, "thread count")


def _pointer(options: Optional[Options]) -> Any:
    return None if options is None else ctypes.byref(options._as_c())


def make(
    order: int,
    threads: Optional[int] = None,
    **options: Any,
) -> System:
    """The system of ``order`` (100 to 700, or 1 to 700 with a
    solution other than the rule's; 0 or less: a system with no
    entries), made on up to ``threads`` threads (None: as many as the
    process may use). The same bits for every thread count.

    The keywords are gen_test_system's options, as Options takes
    them; without them the system is the default one:

        gts.make(500, condition=1e8, spectrum="geometric",
                 solution="random", seed=7, precision="single")

    Raises ValueError, with the library's reason, for an order, thread
    count or option it refuses; MemoryError when memory runs out.
    """
    order = c_int(order, "order")
    threads = _threads(threads)
    made_of = Options(**options)
    buffers = _empty_system(order)
    call(library.gts_make, order, _pointer(made_of), threads, *_addresses(buffers))
    return _from_library(order, buffers, None, made_of)


def _flush_standard_output(path: PathLike) -> None:
    # The library writes to file descriptor 1 itself: what Python still buffers goes first.
    if path == STANDARD_STREAM and sys.stdout is not None:
        sys.stdout.flush()


def write(
    system_or_order: Union[System, int],
    path: PathLike,
    threads: Optional[int] = None,
    **options: Any,
) -> None:
    """Writes a system file to ``path`` ("-": standard output), as
    gen_test_system does.

    Given an order, the system of the keywords (Options', as make
    takes them) is made on up to ``threads`` threads and written as
    it is formed, the fastest way to a file; given a System, its
    arrays are written without a copy. A regular file is replaced
    whole or not at all.

    Raises OSError (with errno and filename) when the file cannot be
    written, ValueError for an order or option the library refuses or
    a System whose arrays do not fit its order, MemoryError when
    memory runs out.
    """
    encoded = encode_path(path)
    asked = options_asked(options)
    if isinstance(system_or_order, System):
        if threads is not None or asked is not None:
            raise TypeError(
                "gen_test_system.write: threads and options are for making a system from its"
                " order"
            )
        _flush_standard_output(path)
        system = system_or_order._as_c()
        call(library.gts_write, ctypes.byref(system), encoded, filename=path)
    else:
        order = c_int(system_or_order, "order")
        threads = _threads(threads)
        _flush_standard_output(path)
        call(
            library.gts_write_order, order, _pointer(asked), threads, encoded, filename=path
        )


def _read_room() -> np.ndarray:
    """Room for the M of any order a file may have, given to the library before the order is
    known, so that M's rows go there while the file is read: its pages are faulted meanwhile,
    not afterwards, and no copy is left for the check."""
    return _empty_matrix(_library.MAX_ORDER).reshape(-1)


def _read_buffers(order: int, room: np.ndarray) -> Buffers:
    """The room's first rows as M where M of ``order`` would have had such room of its own (on
    huge pages, or in np.empty's where there are none); else room of its own, into which the
    check copies M, and the room, whose pages a small M would hold on to, is given back."""
    n = max(order, 0)
    if not 0 < order <= _library.MAX_ORDER or (
        _HUGE_PAGE_BYTES is not None and n * n * room.itemsize < _HUGE_PAGE_BYTES
    ):
        return _empty_system(order)
    return room[: n * n].reshape(n, n), np.empty(n), np.empty(n)


def _check(
    reader: ctypes.c_void_p,
    order: int,
    strict: bool,
    options: Optional[Options],
    path: PathLike,
    room: np.ndarray,
) -> System:
    report = _library.FileReport()
    buffers = _read_buffers(order, room)
    call(
        library.gts_reader_check,
        reader,
        int(strict),
        _pointer(options),
        *_addresses(buffers),
        ctypes.byref(report),
        filename=path,
    )
    if buffers is None:
        # A valid file of an order the library does not serve: the verdict on the file came
        # first, and gts_sizes says why.
        _sizes(order)
    system = _from_library(order, buffers, report.condition or None, options)
    system._name = os.fsdecode(path)
    system._file = report
    return system


def read(
    path: PathLike,
    strict: bool = False,
    **options: Any,
) -> System:
    """The system in the system file at ``path`` ("-": standard input,
    read from file descriptor 0), checked as check_test_system checks
    it. With ``strict`` a file is valid only if it is byte for byte
    what this build writes.

    The keywords (Options', as make takes them) are the options the
    file was written with:
    the file is then proved to be that system, byte for byte, and is
    scored as one. Without them it is judged on what it shows.

    Raises OSError (with errno and filename) when the file cannot be
    read, InvalidSystemError (with line and filename) when it is not a
    valid system file, ValueError for an option the library refuses
    or a file valid but of an order it does not serve, MemoryError
    when memory runs out.
    """
    asked = options_asked(options)
    reader = ctypes.c_void_p()
    order = ctypes.c_int()
    room = _read_room()
    call(
        library.gts_reader_open_into,
        encode_path(path),
        room.ctypes.data,
        room.shape[0],
        ctypes.byref(reader),
        ctypes.byref(order),
        filename=path,
    )
    try:
        return _check(reader, order.value, strict, asked, path, room)
    finally:
        library.gts_reader_close(reader)


def score(system: System, x_hat: npt.ArrayLike) -> Score:
    """Scores a solver's answer ``x_hat`` (``order`` real numbers)
    against ``system``.

    Raises ValueError for an answer of another length or shape, or not
    of real numbers (complex values, strings), or a system the library
    refuses.
    """
    # A copy, so that the report and the picture show this answer even if the caller's changes.
    answer = _vector(x_hat, "the answer").copy()
    figures = _library.Score()
    # Known once, the condition number spares every later score its factorization of M.
    system.condition
    call(
        library.gts_score_solution,
        ctypes.byref(system._as_c()),
        answer.ctypes.data,
        answer.shape[0],
        ctypes.byref(figures),
    )
    return score_of(figures, system, answer)


def score_of(
    figures: _library.Score, system: Optional[System] = None, answer: Optional[np.ndarray] = None
) -> Score:
    """The library's figures as a Score, keeping the system and the answer where there are."""
    return Score(
        largest_error=figures.largest_error,
        relative_error=figures.relative_error,
        scaled_residual=figures.scaled_residual,
        forward_error_ratio=figures.forward_error_ratio,
        residual_passed=bool(figures.residual_passed),
        forward_error_passed=bool(figures.forward_error_passed),
        forward_error_judged=bool(figures.forward_error_judged),
        first_non_finite=None if figures.first_non_finite < 0 else figures.first_non_finite,
        whole_numbers=bool(figures.whole_numbers),
        passed=bool(figures.passed),
        _system=system,
        _answer=answer,
    )


def reference_solution(system: System) -> np.ndarray:
    """What a backward-stable solver reaches on this very system:
    M x = b solved by Cholesky (LAPACK's dpotrf and dpotrs), as a new
    array of ``order`` values."""
    c_system = system._as_c()
    solution = np.empty(max(system.order, 0))
    call(
        library.gts_reference_solution,
        ctypes.byref(c_system),
        solution.ctypes.data,
        solution.shape[0],
    )
    return solution


def version() -> str:
    """The library's version, "MAJOR.MINOR.PATCH"."""
    return library.gts_version().decode("ascii")
