"""Systems on demand through the package: each construction against the digests of the
independent implementation (tests/constructions_digests.txt), the options' refusals, a sweep over
conditions, and a file proved with the options it was written with.

Run by CTest as test_gen_test_system.py is.
"""

import hashlib
import pathlib

import numpy as np
import pytest

import gen_test_system as gts

SOURCE = pathlib.Path(__file__).resolve().parents[2]
FIELDS = ("condition", "spectrum", "solution", "seed", "precision", "failure")


def constructions():
    """{name: (order, options, (sha256, size))}, the options as the package's keywords."""
    table = {}
    for line in (SOURCE / "tests" / "constructions_digests.txt").read_text().splitlines():
        name, order, seed, condition, spectrum, solution, precision, failure, digest, size = (
            line.split()
        )
        options = {
            "condition": float(condition) or None,
            "spectrum": spectrum,
            "solution": solution,
            "seed": int(seed),
            "precision": precision,
            "failure": failure,
        }
        table[name] = (int(order), options, (digest, int(size)))
    return table


CONSTRUCTIONS = constructions()


def digest(data):
    return hashlib.sha256(data).hexdigest(), len(data)


def bits(array):
    return np.ascontiguousarray(array).view(np.uint64)


@pytest.mark.parametrize("name", CONSTRUCTIONS)
def test_construction_is_the_independent_implementations(name, tmp_path):
    order, options, expected = CONSTRUCTIONS[name]
    from_order, from_system = tmp_path / "from_order.txt", tmp_path / "from_system.txt"
    gts.write(order, from_order, **options)
    assert digest(from_order.read_bytes()) == expected
    made = gts.make(order, threads=2, **options)
    gts.write(made, from_system)
    assert from_system.read_bytes() == from_order.read_bytes()
    shown = dict(options, spectrum=options["spectrum"] if options["condition"] else None)
    assert made.options == gts.Options(**shown)

    # Read with the options it was written with, the file is proved byte for byte.
    read = gts.read(from_order, strict=True, **options)
    assert read.options == made.options and read._file.same_as_this_build
    for array in ("m", "b", "x"):
        assert np.array_equal(bits(getattr(read, array)), bits(getattr(made, array))), array


def test_file_of_another_solution_is_judged_on_what_it_shows(tmp_path):
    path = tmp_path / "random.txt"
    gts.write(200, path, condition=1e6, solution="random", seed=9)
    with pytest.raises(gts.InvalidSystemError, match="give the options it was written with"):
        gts.read(path)
    # The same file told another seed is not the system those options make.
    with pytest.raises(gts.InvalidSystemError):
        gts.read(path, strict=True, condition=1e6, solution="random", seed=10)
    assert gts.read(path, condition=1e6, solution="random", seed=9).order == 200


def single_precision_solve(m, b):
    return np.linalg.solve(m.astype(np.float32), b.astype(np.float32)).astype(np.float64)


def test_scores_take_the_systems_options():
    s = gts.make(300, condition=1e5, solution="random", precision="single")
    assert s.m.dtype == np.float64 and np.array_equal(s.m.astype(np.float32), s.m)
    answer = single_precision_solve(s.m, s.b)
    figures = gts.score(s, answer)
    assert figures.passed and not figures.whole_numbers
    assert figures.report()["solution"]["verdict"] == "PASSED"
    # The same arrays without their options are judged with u = 2^-53, which a float32 solve
    # cannot meet.
    assert not gts.score(gts.System(s.m, s.b, s.x), answer).passed

    # With every digit of x drawn, an answer rounded to whole numbers no longer scores as exact.
    rounded = gts.score(s, np.round(np.linalg.solve(s.m, s.b)))
    assert rounded.largest_error > 0.1 and not rounded.passed
    rule = gts.make(300)
    assert gts.score(rule, np.round(np.linalg.solve(rule.m, rule.b))).whole_numbers


# Each: the keywords of a call the library refuses, and a part of its reason.
REFUSED_OPTIONS = {
    "seed 0": ({"seed": 0}, "seed 0 is refused"),
    "condition below 1": ({"condition": 0.5}, "condition 0.5 is refused"),
    "condition not a number": ({"condition": float("nan")}, "condition nan is refused"),
    "single precision past 1e7": (
        {"condition": 1e9, "precision": "single"}, "not positive definite in every mode"),
    "single precision of a drawn A": ({"precision": "single"}, "needs a chosen condition"),
    # The sweep's reason comes first: it has no answer to score.
    "failure without a condition": (
        {"failure": "singular"}, "needs a chosen condition|fails on purpose has none"),
    "an unknown spectrum": ({"condition": 10, "spectrum": "flat"}, "'flat' is none of"),
    "an unknown failure": ({"failure": "crash"}, "'crash' is none of"),
    "a seed past an unsigned int": ({"seed": 2**32}, "does not fit a C unsigned int"),
}
REFUSING_CALLS = {
    "make": lambda path, options: gts.make(100, **options),
    "write": lambda path, options: gts.write(100, path, **options),
    "read": lambda path, options: gts.read(path, **options),
    "sweep": lambda path, options: gts.sweep(np.linalg.solve, orders=[100], **options),
}


@pytest.mark.parametrize("case", REFUSED_OPTIONS)
def test_refused_options_are_value_errors_with_the_reason(case, tmp_path):
    options, says = REFUSED_OPTIONS[case]
    source = tmp_path / "source.txt"
    gts.write(100, source)
    path = tmp_path / "system.txt"
    for call, refused in REFUSING_CALLS.items():
        with pytest.raises(ValueError, match=says):
            refused(source if call == "read" else path, options)
        assert not path.exists(), call


# Each: a call whose order or conditions the options make refused, and a part of the reason.
REFUSED_ORDERS = {
    "order 50 of the rule's solution": (lambda: gts.make(50, condition=10), "order 50"),
    "order 701 of a random solution": (lambda: gts.make(701, solution="ones"), "order 701"),
    "a failure on purpose swept": (
        lambda: gts.sweep(np.linalg.solve, orders=[100], condition=10, failure="indefinite"),
        "fails on purpose has none"),
    "a condition below 1 swept": (
        lambda: gts.sweep(np.linalg.solve, orders=[100], conditions=[10, 0.5]), "condition 0.5"),
}


@pytest.mark.parametrize("case", REFUSED_ORDERS)
def test_refused_order_or_condition(case):
    call, says = REFUSED_ORDERS[case]
    with pytest.raises(ValueError, match=says):
        call()


def test_options_of_a_made_system_go_with_it_and_to_write_only_by_order(tmp_path):
    s = gts.make(20, condition=1e3, solution="ones")
    with pytest.raises(TypeError):
        gts.write(s, tmp_path / "system.txt", condition=1e3)
    assert not (tmp_path / "system.txt").exists()
    with pytest.raises(TypeError):
        gts.make(100, kappa=10)


CONDITIONS = [1e2, 1e6, 1e10]


def failing_at_1e6(m, b):
    if np.linalg.cond(m) > 1e5 and np.linalg.cond(m) < 1e7:
        raise np.linalg.LinAlgError("refused on purpose")
    return np.linalg.solve(m, b)


def test_sweep_over_conditions_walks_the_error_up_with_kappa():
    result = gts.sweep(np.linalg.solve, orders=[100, 150], conditions=CONDITIONS,
                       solution="random", seed=5)
    assert [(row.order, row.options.condition) for row in result] == [
        (order, k) for order in (100, 150) for k in CONDITIONS
    ]
    assert result.passed
    report = result.json()
    for row, shown in zip(result, report["orders"]):
        assert row.options == gts.Options(condition=shown["system"]["condition_asked"],
                                          solution="random", seed=5)
        assert row.cause is None and shown["failure_cause"] is None
        # kappa_1 is of the size of the 2-norm's K asked for.
        assert row.options.condition <= row.condition < 100 * row.options.condition
    for order in (100, 150):
        errors = [row.score.relative_error for row in result if row.order == order]
        assert errors == sorted(errors) and errors[-1] > 1e4 * errors[0]

    failing = gts.sweep(failing_at_1e6, orders=[100], conditions=CONDITIONS, solution="ones")
    assert [row.cause for row in failing] == [None, "solver_error", None]
    assert failing[1].score is None and "refused on purpose" in failing[1].failure


def test_failure_on_purpose_is_valid_with_its_options_and_not_positive_definite(tmp_path):
    path = tmp_path / "indefinite.txt"
    options = {"condition": 1e4, "solution": "ones", "failure": "indefinite"}
    gts.write(30, path, **options)
    read = gts.read(path, **options)
    assert read._file.not_positive_definite_as_asked
    assert np.linalg.eigvalsh(read.m)[0] < 0
    with pytest.raises(ValueError, match="not positive definite"):
        gts.score(read, read.x)
