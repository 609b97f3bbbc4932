"""A sweep: a Python solver run over a set of orders through the library's gts_sweep, each answer
scored as check_test_system scores it."""

from __future__ import annotations

import ctypes
import dataclasses
import json
from typing import Any, Callable, Dict, Iterable, Iterator, List, Optional

import numpy as np
import numpy.typing as npt

from . import _library
from ._library import c_int, library
from ._system import Score, score_of

Solver = Callable[[np.ndarray, np.ndarray], npt.ArrayLike]


@dataclasses.dataclass(frozen=True)
class SweepRow:
    """One order of a sweep.

    ``condition`` is kappa_1(M); ``score`` the answer's figures, or None where the solver gave no
    answer that could be scored, and then ``failure`` says why; ``seconds`` is the solver's wall
    time; ``passed``: scored, and both figures passed.
    """

    order: int
    condition: float
    score: Optional[Score]
    failure: Optional[str]
    seconds: float
    passed: bool


@dataclasses.dataclass(frozen=True)
class SweepSummary:
    """What the rows come to: the rows that did not pass, and the largest forward error ratio
    (None where it is not a number or no row was scored) and its order."""

    orders_run: int
    failed: int
    worst_forward_error_ratio: Optional[float]
    worst_order: Optional[int]
    passed: bool


class Sweep:
    """The rows of a sweep, in the orders' order: iterable, with ``len``, indexable.

    ``summary`` is what they come to, ``passed`` whether every row passed; ``json()`` gives
    sweep_test_system --json's object as a dict, ``svg()`` its picture, which Jupyter shows by
    itself.
    """

    def __init__(self, rows: "ctypes.Array[_library.SweepRow]", count: int) -> None:
        self._c_rows = rows
        self._count = count
        self.rows: List[SweepRow] = [_row_of(rows[i]) for i in range(count)]
        self.summary = SweepSummary(**self.json()["summary"])

    def _text(self, function: Any) -> str:
        return _library.text(function, self._c_rows, self._count)

    def json(self) -> Dict[str, Any]:
        """Every row and the summary, in the keys sweep_test_system(1) lists."""
        report: Dict[str, Any] = json.loads(self._text(library.gts_sweep_json))
        return report

    def svg(self) -> str:
        """The forward error ratio and the scaled residual against the order, with their
        thresholds and the FAILED orders marked, as a self-contained SVG document."""
        return self._text(library.gts_sweep_svg)

    def _repr_svg_(self) -> str:
        return self.svg()

    @property
    def passed(self) -> bool:
        return self.summary.passed

    def __iter__(self) -> Iterator[SweepRow]:
        return iter(self.rows)

    def __len__(self) -> int:
        return len(self.rows)

    def __getitem__(self, index: int) -> SweepRow:
        return self.rows[index]

    def __repr__(self) -> str:
        return (
            f"<gen_test_system.Sweep of {len(self)} orders, {self.summary.failed} FAILED>"
        )


def _row_of(row: _library.SweepRow) -> SweepRow:
    return SweepRow(
        order=row.order,
        condition=row.condition,
        score=score_of(row.figures) if row.solved else None,
        failure=None if row.solved else row.failure.decode("utf-8", errors="replace"),
        seconds=row.seconds,
        passed=bool(row.passed),
    )


def _said(error: Any, why: str) -> None:
    # Cut on a character's boundary, to fit the message's room with its NUL.
    kept = why.encode("utf-8")[: _library.MESSAGE_CAPACITY - 1]
    error.contents.message = kept.decode("utf-8", errors="ignore").encode("utf-8")


def _answer(solve: Solver, system: _library.System) -> np.ndarray:
    n = system.order
    doubles = ctypes.POINTER(ctypes.c_double)
    # Copies: the library's buffers are its own once the call returns.
    m = np.ctypeslib.as_array(ctypes.cast(system.m, doubles), shape=(n, n)).copy()
    b = np.ctypeslib.as_array(ctypes.cast(system.b, doubles), shape=(n,)).copy()
    return np.asarray(solve(m, b), dtype=np.float64)


def _solve_function(solve: Solver, stopped: List[BaseException]) -> Any:
    def called(_context: Any, system: Any, x: Any, error: Any) -> int:
        try:
            answer = _answer(solve, system.contents)
            n = system.contents.order
            if answer.shape != (n,):
                _said(error, f"the solver gave an array of shape {answer.shape} for order {n}")
                return _library.SOLUTION
            np.ctypeslib.as_array(x, shape=(n,))[:] = answer
            return _library.OK
        except Exception as failure:
            _said(error, f"the solver raised {type(failure).__name__}: {failure}")
            return _library.SOLUTION
        except BaseException as interruption:
            # KeyboardInterrupt and SystemExit end the sweep, and are raised again after it.
            stopped.append(interruption)
            _said(error, f"the sweep was stopped by {type(interruption).__name__}")
            return _library.ARGUMENT

    return _library.SOLVE_FUNCTION(called)


def sweep(
    solve: Solver,
    orders: Optional[Iterable[int]] = None,
    jobs: int = 1,
    threads: Optional[int] = None,
) -> Sweep:
    """Runs ``solve(m, b) -> x`` for the system of each order and scores each answer.

    ``orders`` are orders from 100 to 700 (None: every one of them). ``m`` is n x n and ``b``
    holds n values, float64 copies the solver may change. An exception raised by ``solve``, or an
    answer of another shape than (n,), makes its order a FAILED row with the reason, and the
    sweep goes on; KeyboardInterrupt (and any other BaseException) stops it, and is raised
    again. With ``jobs`` above 1, that many orders are solved at once, ``solve`` called from as
    many threads; each system is made on up to ``threads`` threads (None: the CPUs this process
    may use, shared by the jobs).

    Raises ValueError for an order, job count or thread count the library refuses.
    """
    wanted = list(range(_library.MIN_ORDER, _library.MAX_ORDER + 1) if orders is None else orders)
    c_orders = (ctypes.c_int * len(wanted))(*(c_int(order, "order") for order in wanted))
    rows = (_library.SweepRow * len(wanted))()
    done = ctypes.c_size_t()
    stopped: List[BaseException] = []
    function = _solve_function(solve, stopped)
    status, failure = _library.call_with_error(
        library.gts_sweep,
        c_orders,
        len(wanted),
        ctypes.byref(
            _library.SweepOptions(
                size=ctypes.sizeof(_library.SweepOptions),
                jobs=c_int(jobs, "job count"),
                threads=0 if threads is None else c_int(threads, "thread count"),
            )
        ),
        function,
        None,
        rows,
        ctypes.byref(done),
    )
    if stopped:
        raise stopped[0]
    if status != _library.OK:
        _library.raise_error(failure)
    return Sweep(rows, done.value)
