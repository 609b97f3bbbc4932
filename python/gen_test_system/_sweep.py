"""A sweep: a Python solver run over a set of orders through the library's gts_sweep, each answer
scored as check_test_system scores it."""

from __future__ import annotations

import ctypes
import json
import threading
from typing import TYPE_CHECKING, Any, Callable, Dict, Iterable, Iterator, List, Optional, Tuple, Union

import numpy as np
import numpy.typing as npt

from . import _library
from ._library import c_int, library
from ._options import Options
from ._record import Record
from ._system import Score, _vector, score_of

Solver = Callable[[np.ndarray, np.ndarray], npt.ArrayLike]

# The ten orders of largest kappa_1, largest first: the C++ header sweep.h's WORST_ORDERS, which
# the C interface does not give, and the word that stands for them, as on the command line.
WORST_ORDERS = (304, 649, 684, 652, 465, 644, 601, 257, 558, 305)
WORST_WORD = "worst"

# How long the calling thread waits at a time for the sweep's thread.
_WAIT_SECONDS = 0.05


class SweepRow(Record):
    """One order of a sweep, at one condition of a sweep over them.

    ``condition`` is kappa_1(M); ``options`` what the system was
    made of (an Options: ``options.condition`` is the K asked for);
    ``score`` the answer's figures, or None where the solver gave no
    answer that could be scored, and then ``failure`` says why and
    ``cause`` names it as the JSON's failure_cause does
    ("solver_error", "unreadable_answer", ...); ``seconds`` is the
    solver's wall time; ``passed``: scored, and both figures passed.
    """

    __slots__ = (
        "order", "condition", "options", "score", "failure", "cause", "seconds", "passed"
    )
    if TYPE_CHECKING:  # for type checkers only: help() would show them whole
        order: int
        condition: float
        options: Options
        score: Optional[Score]
        failure: Optional[str]
        cause: Optional[str]
        seconds: float
        passed: bool


class SweepSummary(Record):
    """What the rows come to: the rows that did not pass, and the
    largest forward error ratio (None where it is not a number or no
    row was scored) and its order."""

    __slots__ = ("orders_run", "failed", "worst_forward_error_ratio", "worst_order", "passed")
    if TYPE_CHECKING:  # for type checkers only: help() would show them whole
        orders_run: int
        failed: int
        worst_forward_error_ratio: Optional[float]
        worst_order: Optional[int]
        passed: bool


class Sweep:
    """The rows of a sweep, in the orders' order: iterable, with
    ``len``, indexable.

    ``summary`` is what they come to, ``passed`` whether every row
    passed; ``json()`` gives sweep_test_system --json's object as a
    dict, ``svg()`` its picture, which Jupyter shows by itself.
    """

    def __init__(self, rows: "ctypes.Array[_library.SweepRow]", count: int) -> None:
        # The rows done and no more, so that the array's length is the count the library reads.
        self._c_rows = (_library.SweepRow * count).from_buffer(rows)
        report = self.json()
        # The causes' words are the JSON's, where the library names them.
        self.rows: List[SweepRow] = [
            _row_of(row, shown["failure_cause"])
            for row, shown in zip(self._c_rows, report["orders"])
        ]
        self.summary = SweepSummary(**report["summary"])

    def _text(self, function: Any) -> str:
        return _library.text(function, self._c_rows, len(self._c_rows))

    def json(self) -> Dict[str, Any]:
        """Every row and the summary, in the keys sweep_test_system(1) lists."""
        report: Dict[str, Any] = json.loads(self._text(library.gts_sweep_json))
        return report

    def svg(self) -> str:
        """The forward error ratio and the scaled residual against the
        order, with their thresholds and the FAILED orders marked (in
        a sweep over conditions, the error against kappa with the line
        kappa u), as a self-contained SVG document."""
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


def _row_of(row: _library.SweepRow, cause: Optional[str]) -> SweepRow:
    return SweepRow(
        order=row.order,
        condition=row.condition,
        options=Options._of(row.options),
        score=score_of(row.figures) if row.solved else None,
        failure=None if row.solved else row.failure.decode("utf-8", errors="replace"),
        cause=cause,
        seconds=row.seconds,
        passed=bool(row.passed),
    )


def _said(error: Any, why: str) -> None:
    # Cut on a character's boundary, to fit the message's room with its NUL.
    kept = why.encode("utf-8")[: _library.MESSAGE_CAPACITY - 1]
    error.contents.message = kept.decode("utf-8", errors="ignore").encode("utf-8")


def _copies(system: _library.System) -> Tuple[np.ndarray, np.ndarray]:
    n = system.order
    doubles = ctypes.POINTER(ctypes.c_double)
    # Copies: the library's buffers are its own once the call returns.
    m = np.ctypeslib.as_array(ctypes.cast(system.m, doubles), shape=(n, n)).copy()
    b = np.ctypeslib.as_array(ctypes.cast(system.b, doubles), shape=(n,)).copy()
    return m, b


class _Run:
    """What the calling thread, the sweep's thread and the solver's threads share: the flag
    the library looks at before each order, and the first interruption, raised again at the
    end."""

    def __init__(self) -> None:
        self.stop = ctypes.c_int(0)
        self.interruption: Optional[BaseException] = None
        self.result: Tuple[int, Any] = (_library.OK, None)
        self.crash: Optional[BaseException] = None
        # The sweep's thread begins the library's call only once the calling thread lets it go,
        # from where nothing but the call's end lets the calling thread leave.
        self.go = threading.Event()
        self.finished = threading.Event()

    def interrupt(self, interruption: BaseException) -> None:
        if self.interruption is None:
            self.interruption = interruption
        self.stop.value = 1


def _solve_function(solve: Solver, run: _Run) -> Any:
    def called(_context: Any, system: Any, x: Any, error: Any) -> int:
        if run.stop.value:
            _said(error, "the sweep was stopped")
            return _library.ARGUMENT
        n = system.contents.order
        try:
            given = solve(*_copies(system.contents))
        except Exception as failure:
            _said(error, f"the solver raised {type(failure).__name__}: {failure}")
            return _library.SOLUTION
        except BaseException as interruption:
            # KeyboardInterrupt and SystemExit end the sweep, and are raised again after it.
            run.interrupt(interruption)
            _said(error, f"the sweep was stopped by {type(interruption).__name__}")
            return _library.ARGUMENT
        try:
            answer = _vector(given, "the solver's answer")
        except Exception as refused:
            _said(error, str(refused))
            return _library.SOLUTION
        if answer.shape != (n,):
            _said(error, f"the solver gave an array of shape {answer.shape} for order {n}")
            return _library.SOLUTION
        np.ctypeslib.as_array(x, shape=(n,))[:] = answer
        return _library.OK

    return _library.SOLVE_FUNCTION(called)


def _orders(orders: Union[None, str, Iterable[int]]) -> List[int]:
    if orders is None:
        return list(range(_library.MIN_ORDER, _library.MAX_ORDER + 1))
    if isinstance(orders, str):
        if orders != WORST_WORD:
            raise ValueError(
                f"the orders {orders!r} are refused: give whole numbers, or {WORST_WORD!r}"
            )
        # Ascending, as sweep_test_system --orders worst runs them.
        return sorted(WORST_ORDERS)
    return [c_int(order, "order") for order in orders]


def _run_aside(run: _Run, call: Callable[[], Tuple[int, Any]]) -> None:
    """Runs ``call`` on a thread of its own while this one waits in short waits, so that it
    runs Python's signal handlers as signals come: an exception one raises (KeyboardInterrupt)
    stops the sweep, and is kept for the caller, once the solves under way return."""

    def aside() -> None:
        try:
            run.go.wait()
            if not run.stop.value:
                run.result = call()
        except BaseException as crash:
            run.crash = crash
        finally:
            run.finished.set()

    worker = threading.Thread(target=aside, name="gen_test_system.sweep", daemon=True)
    try:
        worker.start()
    except BaseException:
        # Interrupted before the call could begin: a thread that did start leaves at once.
        run.stop.value = 1
        run.go.set()
        raise
    while not run.finished.is_set():
        try:
            run.go.set()
            run.finished.wait(_WAIT_SECONDS)
        except BaseException as interruption:
            run.interrupt(interruption)


def sweep(
    solve: Solver,
    orders: Union[None, str, Iterable[int]] = None,
    jobs: int = 1,
    threads: Optional[int] = None,
    conditions: Optional[Iterable[float]] = None,
    **options: Any,
) -> Sweep:
    """Runs ``solve(m, b) -> x`` for the system of each order and
    scores each answer.

    ``orders`` are orders from 100 to 700, or from 1 with the solution
    ones or random (None: every one from 100;
    "worst": the ten of largest kappa_1, as in sweep_test_system
    --orders worst). ``m`` is n x n and ``b`` holds n values, float64
    copies the solver may change.

    The other keywords (Options', as make takes them) say what every
    system is made of.
    With ``conditions``, a list of condition numbers K, each order is
    solved at each K in turn (``condition`` unused), one row each:
    the error seen against kappa, as sweep_test_system --conditions
    draws it.

        gts.sweep(np.linalg.solve, orders=[500],
                  conditions=[1e2, 1e4, 1e6, 1e8])

    An exception raised by ``solve``, or an answer that is not n real
    numbers, makes its order a FAILED row with the reason, and the
    sweep goes on. KeyboardInterrupt (Ctrl-C), or any other
    BaseException, stops it: no order is begun after it, and it is
    raised again once the solves under way return.

    ``jobs`` orders are solved at once (0 or 1: one at a time; with
    more, ``solve`` is called from as many threads). Each system is
    made on up to ``threads`` threads (None: the CPUs this process
    may use, shared by the jobs). The library's sweep runs on a
    thread of its own while the calling thread waits, taking signals.

    Raises ValueError for an order, job count, thread count or option
    the library refuses.
    """
    wanted = _orders(orders)
    c_orders = (ctypes.c_int * len(wanted))(*wanted)
    system = Options(**options)._as_c()
    each = [] if conditions is None else [float(k) for k in conditions]
    c_conditions = (ctypes.c_double * len(each))(*each)
    rows = (_library.SweepRow * (len(wanted) * max(len(each), 1)))()
    run = _Run()
    how = _library.SweepOptions(
        size=ctypes.sizeof(_library.SweepOptions),
        jobs=c_int(jobs, "job count"),
        threads=0 if threads is None else c_int(threads, "thread count"),
        system=ctypes.pointer(system),
        conditions=None if conditions is None else c_conditions,
        condition_count=len(each),
        stop=ctypes.pointer(run.stop),
    )
    function = _solve_function(solve, run)
    done = ctypes.c_size_t()
    _run_aside(
        run,
        lambda: _library.call_with_error(
            library.gts_sweep,
            c_orders,
            len(wanted),
            ctypes.byref(how),
            function,
            None,
            rows,
            ctypes.byref(done),
        ),
    )
    if run.interruption is not None:
        raise run.interruption
    if run.crash is not None:
        raise run.crash
    status, failure = run.result
    if status != _library.OK:
        _library.raise_error(failure)
    return Sweep(rows, done.value)
