"""The C interface (gen_test_system/gen_test_system_c.h) through ctypes, and its errors as Python's.

Everything here mirrors the header: the constants under the header's names without GTS_, the
structures field for field (STRUCTURES names each after its C type), each function's arguments in
order. The header is the contract, and the suite holds this mirror against the layout a C compiler
gives it; this module only loads the library and turns a status into an exception.
"""

from __future__ import annotations

import ctypes
import operator
import os
from typing import Any, Optional, Tuple, Union

from . import _location

# Names the shared library to load instead of the one installed with the package (the build
# tree's tests point it at the library they built).
LIBRARY_VARIABLE = "GEN_TEST_SYSTEM_LIBRARY"

# gts_status
OK = 0
ARGUMENT = 1
FILE = 2
MEMORY = 3
INVALID_SYSTEM = 4
SOLUTION = 5

MESSAGE_CAPACITY = 1024
MIN_ORDER = 100
MAX_ORDER = 700
RESIDUAL_THRESHOLD = 16.0
FORWARD_ERROR_THRESHOLD = 30.0
DEFAULT_SEED = 853

# gts_spectrum, gts_solution_kind, gts_precision
SPECTRUM_ONE_LARGE = 0
SPECTRUM_ONE_SMALL = 1
SPECTRUM_GEOMETRIC = 2
SPECTRUM_ARITHMETIC = 3
SPECTRUM_RANDOM = 4
SOLUTION_RULE = 0
SOLUTION_ONES = 1
SOLUTION_RANDOM = 2
PRECISION_DOUBLE = 0
PRECISION_SINGLE = 1

# gts_on_purpose
ON_PURPOSE_NONE = 0
ON_PURPOSE_SINGULAR = 1
ON_PURPOSE_INDEFINITE = 2

# gts_failure_cause
FAILURE_NONE = 0
FAILURE_EXIT = 1
FAILURE_SIGNAL = 2
FAILURE_TIME_OUT = 3
FAILURE_ANSWER = 4
FAILURE_NOT_FINITE = 5
FAILURE_SOLVER = 6

PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]


class InvalidSystemError(ValueError):
    """A file that is not a valid system file.

    ``line`` is the first line at fault, counting from 1 (0 where no
    line is to blame), and ``filename`` the file as it was named.
    """

    def __new__(
        cls, message: str, line: int = 0, filename: Optional[str] = None
    ) -> "InvalidSystemError":
        """A new error, as ValueError makes one."""
        # Defined here so that help() shows these words, not BaseException's 81-column line.
        error: InvalidSystemError = super().__new__(cls, message, line, filename)
        return error

    def __init__(self, message: str, line: int = 0, filename: Optional[str] = None) -> None:
        super().__init__(message)
        self.line = line
        self.filename = filename


class Options(ctypes.Structure):
    _fields_ = [
        ("size", ctypes.c_size_t),
        ("seed", ctypes.c_uint),
        ("condition", ctypes.c_double),
        ("spectrum", ctypes.c_int),
        ("solution", ctypes.c_int),
        ("precision", ctypes.c_int),
        ("failure", ctypes.c_int),
    ]


class FileError(OSError):
    """A file that cannot be read or written where no system call's errno says why (a file
    larger than any system file, say): its text is the library's message, with ``filename``
    beside it and ``errno`` None.
    """

    def __init__(self, message: str, filename: Optional[str] = None) -> None:
        super().__init__(message)
        self.filename = filename

    def __str__(self) -> str:
        return str(self.args[0])


class _Error(ctypes.Structure):
    _fields_ = [
        ("status", ctypes.c_int),
        ("line", ctypes.c_long),
        ("error_number", ctypes.c_int),
        ("message", ctypes.c_char * MESSAGE_CAPACITY),
    ]


class System(ctypes.Structure):
    _fields_ = [
        ("order", ctypes.c_int),
        ("m", ctypes.c_void_p),
        ("b", ctypes.c_void_p),
        ("x", ctypes.c_void_p),
        ("condition", ctypes.c_double),
        ("options", ctypes.POINTER(Options)),
    ]


class Score(ctypes.Structure):
    _fields_ = [
        ("largest_error", ctypes.c_double),
        ("relative_error", ctypes.c_double),
        ("scaled_residual", ctypes.c_double),
        ("forward_error_ratio", ctypes.c_double),
        ("residual_passed", ctypes.c_int),
        ("forward_error_passed", ctypes.c_int),
        ("forward_error_judged", ctypes.c_int),
        ("first_non_finite", ctypes.c_int),
        ("whole_numbers", ctypes.c_int),
        ("passed", ctypes.c_int),
    ]


class FileReport(ctypes.Structure):
    _fields_ = [
        ("order_read", ctypes.c_int),
        ("order", ctypes.c_int),
        ("m_norm", ctypes.c_double),
        ("b_norm", ctypes.c_double),
        ("condition", ctypes.c_double),
        ("same_as_this_build", ctypes.c_int),
        ("first_difference_line", ctypes.c_long),
        ("final_line_feed", ctypes.c_int),
        ("not_positive_definite_as_asked", ctypes.c_int),
    ]


class Answer(ctypes.Structure):
    _fields_ = [
        ("system", ctypes.POINTER(System)),
        ("system_name", ctypes.c_char_p),
        ("file", ctypes.POINTER(FileReport)),
        ("x_hat", ctypes.c_void_p),
        ("length", ctypes.c_size_t),
        ("reference", ctypes.c_int),
    ]


class SweepRow(ctypes.Structure):
    _fields_ = [
        ("order", ctypes.c_int),
        ("condition", ctypes.c_double),
        ("solved", ctypes.c_int),
        ("figures", Score),
        ("seconds", ctypes.c_double),
        ("passed", ctypes.c_int),
        ("cause", ctypes.c_int),
        ("options", Options),
        ("failure", ctypes.c_char * MESSAGE_CAPACITY),
    ]


class SweepOptions(ctypes.Structure):
    _fields_ = [
        ("size", ctypes.c_size_t),
        ("jobs", ctypes.c_int),
        ("threads", ctypes.c_int),
        ("system", ctypes.POINTER(Options)),
        ("conditions", ctypes.POINTER(ctypes.c_double)),
        ("condition_count", ctypes.c_size_t),
        ("stop", ctypes.POINTER(ctypes.c_int)),
    ]


# Each structure under the name of the C type it mirrors.
STRUCTURES = {
    "gts_options": Options,
    "gts_error": _Error,
    "gts_system": System,
    "gts_score": Score,
    "gts_file_report": FileReport,
    "gts_answer": Answer,
    "gts_sweep_row": SweepRow,
    "gts_sweep_options": SweepOptions,
}


# gts_solve_function
SOLVE_FUNCTION = ctypes.CFUNCTYPE(
    ctypes.c_int,
    ctypes.c_void_p,
    ctypes.POINTER(System),
    ctypes.POINTER(ctypes.c_double),
    ctypes.POINTER(_Error),
)

_int = ctypes.c_int
_size = ctypes.c_size_t
_pointer = ctypes.c_void_p
_path = ctypes.c_char_p
_error = ctypes.POINTER(_Error)
_options = ctypes.POINTER(Options)

# name: (result, argument types)
_PROTOTYPES = {
    "gts_version": (ctypes.c_char_p, []),
    "gts_sizes": (_int, [_int, ctypes.POINTER(_size), ctypes.POINTER(_size), _error]),
    "gts_make": (_int, [_int, _options, _int, _pointer, _pointer, _pointer, _error]),
    "gts_write_order": (_int, [_int, _options, _int, _path, _error]),
    "gts_write": (_int, [ctypes.POINTER(System), _path, _error]),
    "gts_reader_open": (_int, [_path, ctypes.POINTER(_pointer), ctypes.POINTER(_int), _error]),
    "gts_reader_open_into": (
        _int,
        [_path, _pointer, _size, ctypes.POINTER(_pointer), ctypes.POINTER(_int), _error],
    ),
    "gts_reader_check": (
        _int,
        [_pointer, _int, _options, _pointer, _pointer, _pointer, ctypes.POINTER(FileReport), _error],
    ),
    "gts_reader_close": (None, [_pointer]),
    "gts_condition": (_int, [ctypes.POINTER(System), ctypes.POINTER(ctypes.c_double), _error]),
    "gts_score_solution": (
        _int,
        [ctypes.POINTER(System), _pointer, _size, ctypes.POINTER(Score), _error],
    ),
    "gts_reference_solution": (_int, [ctypes.POINTER(System), _pointer, _size, _error]),
    "gts_answer_json": (_int, [ctypes.POINTER(Answer), _pointer, _size, ctypes.POINTER(_size), _error]),
    "gts_answer_svg": (_int, [ctypes.POINTER(Answer), _pointer, _size, ctypes.POINTER(_size), _error]),
    "gts_sweep": (
        _int,
        [
            ctypes.POINTER(_int),
            _size,
            ctypes.POINTER(SweepOptions),
            SOLVE_FUNCTION,
            _pointer,
            ctypes.POINTER(SweepRow),
            ctypes.POINTER(_size),
            _error,
        ],
    ),
    "gts_sweep_json": (
        _int,
        [ctypes.POINTER(SweepRow), _size, _pointer, _size, ctypes.POINTER(_size), _error],
    ),
    "gts_sweep_svg": (
        _int,
        [ctypes.POINTER(SweepRow), _size, _pointer, _size, ctypes.POINTER(_size), _error],
    ),
}


def _library_path() -> str:
    chosen = os.environ.get(LIBRARY_VARIABLE)
    if chosen:
        return chosen
    if _location.LIBRARY_NAME is None:
        raise ImportError(
            f"gen_test_system: this copy of the package was not installed; set {LIBRARY_VARIABLE}"
            " to the path of libgen_test_system's shared library"
        )
    if _location.LIBRARY_DIRECTORY is not None:
        beside = os.path.join(
            os.path.dirname(os.path.abspath(__file__)),
            _location.LIBRARY_DIRECTORY,
            _location.LIBRARY_NAME,
        )
        if os.path.exists(beside):
            return beside
    # The dynamic loader looks for a bare name in the system's library path.
    return _location.LIBRARY_NAME


def _load() -> ctypes.CDLL:
    path = _library_path()
    try:
        library = ctypes.CDLL(path)
    except OSError as failure:
        raise ImportError(f"gen_test_system: cannot load {path}: {failure}") from failure
    for name, (result, arguments) in _PROTOTYPES.items():
        function = getattr(library, name)
        function.restype = result
        function.argtypes = arguments
    return library


library = _load()


def encode_path(path: PathLike) -> bytes:
    """The bytes of a path as the file system takes them; a NUL would end it early in C."""
    encoded = os.fsencode(path)
    if b"\0" in encoded:
        raise ValueError(f"the path {path!r} holds a NUL byte")
    return encoded


def _raise(failure: _Error, filename: Optional[PathLike]) -> None:
    message = failure.message.decode("utf-8", errors="replace")
    shown = None if filename is None else os.fsdecode(filename)
    if failure.status == FILE:
        if failure.error_number:
            # OSError picks the subclass from errno: FileNotFoundError, PermissionError, ...
            raise OSError(failure.error_number, message, shown)
        raise FileError(message, shown)
    if failure.status == MEMORY:
        raise MemoryError(message)
    if failure.status == INVALID_SYSTEM:
        raise InvalidSystemError(message, failure.line, shown)
    raise ValueError(message)


def call(function: Any, *arguments: Any, filename: Optional[PathLike] = None) -> None:
    """Calls a gts_ function whose last argument is a gts_error; raises what it reports."""
    failure = _Error()
    if function(*arguments, ctypes.byref(failure)) != OK:
        _raise(failure, filename)


def call_with_error(function: Any, *arguments: Any) -> Tuple[int, _Error]:
    """Calls a gts_ function as ``call`` does, but gives back its status and error unraised."""
    failure = _Error()
    return function(*arguments, ctypes.byref(failure)), failure


def raise_error(failure: _Error) -> None:
    """Raises what a gts_error reports, as ``call`` would have."""
    _raise(failure, None)


def text(function: Any, *arguments: Any) -> str:
    """The text a gts_ call gives through its buffer: its length asked first, as the header says."""
    length = ctypes.c_size_t()
    call(function, *arguments, None, 0, ctypes.byref(length))
    buffer = ctypes.create_string_buffer(length.value + 1)
    call(function, *arguments, buffer, len(buffer), ctypes.byref(length))
    return buffer.raw[: length.value].decode("utf-8", errors="replace")


def c_int(value: Any, what: str) -> int:
    """A whole number that fits a C int, or the ValueError that says why not.

    ctypes would cut a larger Python int down to its low 32 bits without a word.
    """
    number = operator.index(value)
    half = 1 << (8 * ctypes.sizeof(ctypes.c_int) - 1)
    if not -half <= number < half:
        raise ValueError(f"the {what} {number} does not fit a C int")
    return number
