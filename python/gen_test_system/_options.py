"""What a system is made of: the options' names as the command line spells them, and the header's
gts_options they stand for."""

from __future__ import annotations

import ctypes
import operator
from typing import TYPE_CHECKING, Any, Dict, Optional

from . import _library
from ._record import Record

# Each option that takes a name: its names and the header's constants, the default first.
NAMES: Dict[str, Dict[str, int]] = {
    "spectrum": {
        "geometric": _library.SPECTRUM_GEOMETRIC,
        "one-large": _library.SPECTRUM_ONE_LARGE,
        "one-small": _library.SPECTRUM_ONE_SMALL,
        "arithmetic": _library.SPECTRUM_ARITHMETIC,
        "random": _library.SPECTRUM_RANDOM,
    },
    "solution": {
        "rule": _library.SOLUTION_RULE,
        "ones": _library.SOLUTION_ONES,
        "random": _library.SOLUTION_RANDOM,
    },
    "precision": {
        "double": _library.PRECISION_DOUBLE,
        "single": _library.PRECISION_SINGLE,
    },
    "failure": {
        "none": _library.ON_PURPOSE_NONE,
        "singular": _library.ON_PURPOSE_SINGULAR,
        "indefinite": _library.ON_PURPOSE_INDEFINITE,
    },
}

# The condition that stands for the drawn A A^T.
_DRAWN = 0.0


def _value(option: str, name: Optional[str]) -> int:
    names = NAMES[option]
    if name is None:
        return next(iter(names.values()))
    if name not in names:
        raise ValueError(f"the {option} {name!r} is none of {', '.join(names)}")
    return names[name]


def _name(option: str, value: int) -> str:
    for name, known in NAMES[option].items():
        if known == value:
            return name
    return "unknown"


def _seed(seed: Optional[int]) -> int:
    if seed is None:
        return _library.DEFAULT_SEED
    number = operator.index(seed)
    if not 0 <= number < 1 << (8 * ctypes.sizeof(ctypes.c_uint)):
        raise ValueError(f"the seed {number} does not fit a C unsigned int")
    return number


class Options(Record):
    """What a system is made of, as gen_test_system's options name
    it; None stands for each option's default.

    ``condition``: the 2-norm condition number K of a chosen
    spectrum; None: M = A A^T of a drawn A.
    ``spectrum``: how the eigenvalues spread from 1 to 1/K:
    "geometric" (the default), "one-large", "one-small",
    "arithmetic" or "random"; None where there is no condition.
    ``solution``: x by "rule" (the default), all "ones", or
    "random" with every digit drawn.
    ``seed``: the generator's seed, 1 to 2**32 - 1 (853).
    ``precision``: "double" (the default) or "single" (every entry
    a float32 value, answers judged with u = 2^-24).
    ``failure``: "none" (the default), "singular" or "indefinite":
    the smallest eigenvalue made 0 or -1/K, on purpose.

    The library refuses what it cannot make, with its reason: see
    gen_test_system(1).
    """

    __slots__ = ("condition", "spectrum", "solution", "seed", "precision", "failure")
    if TYPE_CHECKING:  # for type checkers only: help() would show them whole
        condition: Optional[float]
        spectrum: Optional[str]
        solution: str
        seed: int
        precision: str
        failure: str

    def __init__(
        self,
        condition: Optional[float] = None,
        spectrum: Optional[str] = None,
        solution: Optional[str] = None,
        seed: Optional[int] = None,
        precision: Optional[str] = None,
        failure: Optional[str] = None,
    ) -> None:
        c = _library.Options(
            size=ctypes.sizeof(_library.Options),
            seed=_seed(seed),
            condition=_DRAWN if condition is None else float(condition),
            spectrum=_value("spectrum", spectrum),
            solution=_value("solution", solution),
            precision=_value("precision", precision),
            failure=_value("failure", failure),
        )
        super().__init__(**_fields_of(c))

    @classmethod
    def _of(cls, c: _library.Options) -> "Options":
        options: Options = cls.__new__(cls)
        Record.__init__(options, **_fields_of(c))
        return options

    def _as_c(self) -> _library.Options:
        return _library.Options(
            size=ctypes.sizeof(_library.Options),
            seed=self.seed,
            condition=_DRAWN if self.condition is None else self.condition,
            spectrum=_value("spectrum", self.spectrum),
            solution=_value("solution", self.solution),
            precision=_value("precision", self.precision),
            failure=_value("failure", self.failure),
        )


def _fields_of(c: _library.Options) -> Dict[str, object]:
    chosen = c.condition != _DRAWN
    return {
        "condition": c.condition if chosen else None,
        "spectrum": _name("spectrum", c.spectrum) if chosen else None,
        "solution": _name("solution", c.solution),
        "seed": c.seed,
        "precision": _name("precision", c.precision),
        "failure": _name("failure", c.failure),
    }


def options_asked(keywords: Dict[str, Any]) -> Optional[Options]:
    """The Options of a call's keywords; None where none was given, or each as None."""
    if all(value is None for value in keywords.values()):
        return None
    return Options(**keywords)
