"""Dense linear test systems M x = b with a known solution x.

By default M = A A^T for a pseudo-random A with entries in [-5, 5],
x[i] = (i mod floor(n/100)) + 1 and b = M x, every sum formed in
ascending order with each product and each sum rounded on its own: a
given order always gives the same bits, the ones gen_test_system writes
to a system file and check_test_system checks. This package is the
library's C interface through ctypes, for every Python 3 that numpy
serves; it has nothing to compile.

    import numpy as np
    import gen_test_system as gts

    s = gts.make(700)                    # or gts.read("system700.txt")
    x_hat = np.linalg.solve(s.m, s.b)    # s.m: 700 x 700 float64
    figures = gts.score(s, x_hat)
    print(figures.scaled_residual, figures.forward_error_ratio)
    print(figures.passed)
    gts.write(s, "system700.txt")        # or gts.write(700, ...)

Calls:
    make(order, threads=None, **options) -> System
        the system of an order from 100 to 700 (from 1 with the
        solution ones or random)
    read(path, strict=False, **options) -> System
        a system file, checked as check_test_system does
    write(system_or_order, path, threads=None, **options)
        a system file ("-": standard output), replaced whole or not
        at all
    score(system, x_hat) -> Score
        how close a solver's answer comes
    reference_solution(system) -> numpy array
        what the Cholesky solve reaches on the system
    sweep(solve, orders=None, jobs=1, threads=None, conditions=None,
          **options) -> Sweep
        solve(m, b) -> x over many orders, or conditions, each answer
        scored
    version() -> str
        the library's version

A System has ``order``, ``m`` (n x n, row by row: being symmetric,
also its own column-major form; C-contiguous, read-only), ``b``, ``x``
(the known solution), ``condition`` (kappa_1(M)) and ``options``
(what it was made of, which its scores take); the library fills the
arrays in place, and Python makes no copy of them. A Score has every
figure check_test_system reports and ``passed``; a Score from
``score`` also gives check_test_system's JSON report as a dict
(``report()``) and its picture (``svg()``, shown by Jupyter). A Sweep
is its rows (order, condition, options, score, failure, cause,
seconds, passed) with ``summary``, ``json()`` and ``svg()``, as
sweep_test_system gives them:

    result = gts.sweep(np.linalg.solve, orders=range(100, 701, 100))
    print(result.summary.failed)
    print([row.order for row in result if not row.passed])

Systems on demand: the keywords ``options`` above are
gen_test_system's options, named as Options names them (condition,
spectrum, solution, seed, precision, failure), e.g. order 500 at a
2-norm condition number of 1e8 with every digit of x drawn, and one
solver walked through kappa = 1e2 ... 1e12 at order 300:

    s = gts.make(500, condition=1e8, solution="random", seed=7)
    result = gts.sweep(np.linalg.solve, orders=[300],
                       conditions=[1e2, 1e4, 1e6, 1e8, 1e10, 1e12])
    print([(row.options.condition, row.score.relative_error)
           for row in result])

Errors are Python's own: OSError, with ``errno`` (None where no system
call failed) and ``filename``, for a file that cannot be read or
written; ValueError for a refused order, thread count, option or
answer; MemoryError; and InvalidSystemError (a ValueError) with
``line`` and ``filename`` for a damaged system file. No call prints,
exits, or changes the process's signal handlers or CPU mask, and calls
may run on several threads at once (ctypes releases the GIL).

The package loads the shared library installed with it, or else the
one of its soname in the system's library path; the environment
variable GEN_TEST_SYSTEM_LIBRARY, where set, names the library to load
instead.
"""

import inspect
from typing import Any

from ._library import InvalidSystemError
from ._options import Options
from ._system import (
    STANDARD_STREAM,
    Score,
    System,
    make,
    read,
    reference_solution,
    score,
    version,
    write,
)
from ._sweep import Sweep, SweepRow, SweepSummary, sweep

__version__ = version()

# Shown, and pickled, under the package's own name.
for _public in (InvalidSystemError, Options, Score, Sweep, SweepRow, SweepSummary, System, make,
                read, reference_solution, score, sweep, version, write):
    _public.__module__ = __name__
del _public


def _shown_plain(function: Any) -> None:
    # help() shows each call as the list above does, in 80 columns: Options' keywords as
    # **options, which its help names one by one. The annotations stay in the source for type
    # checkers.
    signature = inspect.signature(function)
    shown = [p.replace(annotation=p.empty) for p in signature.parameters.values()
             if not (function is Options.__init__ and p.name in Options.__slots__)]
    if len(shown) < len(signature.parameters):
        shown.append(inspect.Parameter("options", inspect.Parameter.VAR_KEYWORD))
    function.__signature__ = signature.replace(
        parameters=shown, return_annotation=signature.empty
    )


for _public in (make, read, reference_solution, score, sweep, version, write):
    _shown_plain(_public)
for _public in (InvalidSystemError, Options, Score, Sweep, SweepRow, SweepSummary, System):
    for _class in _public.__mro__:
        if _class.__module__.startswith(__name__):
            for _member in vars(_class).values():
                _member = getattr(_member, "__func__", _member)  # a static method's function
                if inspect.isfunction(_member):
                    _shown_plain(_member)
del _public, _class, _member

__all__ = [
    "InvalidSystemError",
    "Options",
    "STANDARD_STREAM",
    "Score",
    "Sweep",
    "SweepRow",
    "SweepSummary",
    "System",
    "make",
    "read",
    "reference_solution",
    "score",
    "sweep",
    "version",
    "write",
]
