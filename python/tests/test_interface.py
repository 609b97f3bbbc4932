"""The package and the Fortran module held to the C interface: their mirrors against the layout a C
compiler gives the header, and the table of odd files through both faces.

Run by CTest with GEN_TEST_SYSTEM_LAYOUT naming the built C layout program (tests/c_layout.c) and,
where there is a Fortran compiler, GEN_TEST_SYSTEM_FORTRAN naming it.
"""

import ctypes
import os
import pathlib
import subprocess

import numpy as np
import pytest

import gen_test_system as gts
from gen_test_system import _library, _options

SOURCE = pathlib.Path(__file__).resolve().parents[2]
ODD_ORDER = 100


def c_layout():
    """({constant: value}, {struct: size}, {struct: {field: offset}}) as the C compiler gives them."""
    out = subprocess.run(
        [os.environ["GEN_TEST_SYSTEM_LAYOUT"]], check=True, capture_output=True, text=True
    ).stdout
    constants, sizes, fields = {}, {}, {}
    for line in out.splitlines():
        kind, *words = line.split()
        if kind == "constant":
            constants[words[0]] = float(words[1])
        elif kind == "struct":
            sizes[words[0]] = int(words[1])
            fields[words[0]] = {}
        else:
            fields[words[0]][words[1]] = int(words[2])
    return constants, sizes, fields


def test_python_mirror_holds_the_c_layout():
    constants, sizes, fields = c_layout()
    mirrored = {
        name: getattr(_library, name[len("GTS_") :])
        for name in constants
        if hasattr(_library, name[len("GTS_") :])
    }
    # Every constant the package uses is there, with the header's value.
    assert {"GTS_MIN_ORDER", "GTS_MAX_ORDER", "GTS_MESSAGE_CAPACITY", "GTS_OK"} <= set(mirrored)
    assert mirrored == {name: constants[name] for name in mirrored}
    for name, structure in _library.STRUCTURES.items():
        assert ctypes.sizeof(structure) == sizes[name], name
        offsets = {field: getattr(structure, field).offset for field, _ in structure._fields_}
        assert offsets == fields[name], name
    # Every structure that a call of the package passes is mirrored.
    assert set(_library.STRUCTURES) == set(sizes)


@pytest.fixture(scope="session")
def fortran(tmp_path_factory):
    """A function that builds a Fortran program of fortran/tests over the module and the library
    under test, and gives its path; skips where there is no Fortran compiler."""
    compiler = os.environ.get("GEN_TEST_SYSTEM_FORTRAN")
    if not compiler:
        pytest.skip("no Fortran compiler")
    folder = tmp_path_factory.mktemp("fortran")
    library = pathlib.Path(os.environ[_library.LIBRARY_VARIABLE])
    programs = {}

    def built(name):
        program = folder / pathlib.Path(name).stem
        if name in programs:
            return program
        programs[name] = program
        tests = SOURCE / "fortran" / "tests"
        sources = [SOURCE / "fortran" / "gen_test_system.f90", tests / "expectations.f90",
                   tests / name]
        subprocess.run(
            [compiler, "-o", program, *sources, library, f"-Wl,-rpath,{library.parent}"],
            check=True,
            cwd=folder,
        )
        return program

    return built


def test_fortran_mirror_holds_the_c_layout(fortran):
    constants, sizes, fields = c_layout()
    out = subprocess.run([fortran("layout.f90")], check=True, capture_output=True, text=True).stdout
    fortran_fields = {}
    for line in out.splitlines():
        kind, *words = line.split()
        if kind == "constant":
            assert float(words[1]) == constants[words[0]], line
        elif kind == "struct":
            assert int(words[1]) == sizes[words[0]], line
            fortran_fields[words[0]] = set()
        else:
            assert fields[words[0]].get(words[1]) == int(words[2]), line
            fortran_fields[words[0]].add(words[1])
    # Each structure mirrored field for field, none left out.
    assert fortran_fields == {name: set(fields[name]) for name in fortran_fields}


def odd_files():
    """The rows of tests/odd_files.txt: (name, recipe, expected finding)."""
    rows = []
    for line in (SOURCE / "tests" / "odd_files.txt").read_text().splitlines():
        if not line or line.startswith("#"):
            continue
        name, recipe, status, number, same, line_feed, non_finite, reason = line.split(maxsplit=7)
        finding = (int(status), int(number), bool(int(same)), bool(int(line_feed)))
        rows.append((name, recipe, finding + (int(non_finite), reason)))
    return rows


NAN_INDEX = 7


def odd_file_made(recipe, folder):
    """The file of a recipe, as tests/c_api_test.cc makes it, from the system of ODD_ORDER."""
    path = folder / f"{recipe}.txt"
    s = gts.make(ODD_ORDER)
    if recipe == "doubled":
        # Each product and each partial sum doubled exactly: b = M x still holds bit for bit.
        s = gts.System(2 * s.m, 2 * s.b, s.x)
    gts.write(s, path)
    data = path.read_bytes()
    if recipe == "line_feed":
        data += b"\n"
    if recipe == "damaged":
        lines = data.split(b"\n")
        lines[4] = lines[4].replace(b"e", b"x", 1)
        data = b"\n".join(lines)
    path.write_bytes(data)
    return path


def python_face(path, recipe):
    try:
        s = gts.read(path)
    except gts.InvalidSystemError as failure:
        return (_library.INVALID_SYSTEM, failure.line, False, False, -1, str(failure))
    x_hat = np.array(s.x)
    if recipe == "nan_answer":
        x_hat[NAN_INDEX] = np.nan
    report = gts.score(s, x_hat).report()
    same = report["same_as_this_build"]
    non_finite = report["solution"]["first_non_finite"]
    return (
        _library.OK,
        report["first_difference_line"] or 0,
        same,
        bool(s._file.final_line_feed),
        -1 if non_finite is None else non_finite,
        report["verdict"] if same else report["difference"],
    )


def fortran_face(program, path, recipe):
    arguments = [program, path] + ([str(NAN_INDEX)] if recipe == "nan_answer" else [])
    figures, message = subprocess.run(
        arguments, check=True, capture_output=True, text=True
    ).stdout.split("\n", 1)
    status, number, same, line_feed, non_finite = (int(word) for word in figures.split())
    return status, number, bool(same), bool(line_feed), non_finite, message.rstrip("\n")


@pytest.mark.parametrize("name, recipe, expected", odd_files(), ids=[row[0] for row in odd_files()])
def test_odd_files_give_the_tables_findings(name, recipe, expected, tmp_path, request):
    path = odd_file_made(recipe, tmp_path)
    found = python_face(path, recipe)
    faces = {"python": found}
    if os.environ.get("GEN_TEST_SYSTEM_FORTRAN"):
        program = request.getfixturevalue("fortran")("odd_files.f90")
        faces["fortran"] = fortran_face(program, path, recipe)
    status, reason = expected[0], expected[-1]
    for face, finding in faces.items():
        assert finding[:-1] == expected[:-1], face
        if face == "python" or status != _library.OK:
            # The module has no report: its words are the messages of invalid files alone.
            assert finding[-1].startswith(reason), (face, finding[-1])


@pytest.mark.parametrize("name", ["one_large", "order_one"])
def test_fortran_makes_proves_and_judges_systems_on_demand(name, fortran, tmp_path):
    from test_systems_on_demand import CONSTRUCTIONS, digest

    order, options, expected = CONSTRUCTIONS[name]
    names = _options.NAMES
    arguments = [order, options["seed"], options["condition"],
                 names["spectrum"][options["spectrum"]], names["solution"][options["solution"]]]
    subprocess.run([fortran("on_demand.f90"), tmp_path, *map(str, arguments)], check=True)
    for written in ("made.txt", "written.txt"):
        assert digest((tmp_path / written).read_bytes()) == expected, written
