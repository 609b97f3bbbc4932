"""Reads check_test_system --json from standard input as a script would.

Fails where a documented key is missing or a number is not in its shortest round-trip form;
prints each figure with the digits the text report gives it ("reference scaled residual:
0.00630845"), then every other value as "path=json".
"""
import json
import re
import sys

TOP_KEYS = ["system_file", "version", "order", "norm_m", "norm_b", "condition_number", "valid",
            "fault", "same_as_this_build", "first_difference_line", "difference", "reference",
            "solution", "solution_fault", "verdict"]
FIGURE_KEYS = ["largest_error", "relative_error", "scaled_residual", "residual_threshold",
               "residual_test", "forward_error_ratio", "forward_error_threshold",
               "forward_error_test", "forward_error_judged", "first_non_finite", "why_null",
               "whole_numbers", "notes", "passed", "verdict"]
# The text report's line and printf form of each figure.
TEXT_FORMS = {"norm_m": ("norm of M", "%.6e"), "norm_b": ("norm of b", "%.6e"),
              "condition_number": ("condition number", "%.6e"),
              "largest_error": ("largest error", "%.6e"),
              "relative_error": ("relative error", "%.6e"),
              "scaled_residual": ("scaled residual", "%.6g"),
              "forward_error_ratio": ("forward error ratio", "%.6g")}


def significant_digits(token):
    mantissa = re.split("[eE]", token)[0].lstrip("-").replace(".", "")
    return mantissa.strip("0") or "0"


def check_numbers(raw):
    for token in re.findall(r": (-?[0-9][0-9.eE+-]*)(?=,?\n)", raw):
        shortest = repr(float(token))
        if len(significant_digits(token)) > len(significant_digits(shortest)):
            sys.exit(f"{token} is longer than {shortest}, which reads back the same")


def show(report, path=""):
    for key, value in report.items():
        if key in TEXT_FORMS and isinstance(value, float):
            name, form = TEXT_FORMS[key]
            prefix = "reference " if path == "reference." else ""
            print(f"{prefix}{name}: {form % value}")
        if isinstance(value, dict) and key not in ("why_null", "fault"):
            show(value, path + key + ".")
        else:
            print(f"{path}{key}={json.dumps(value)}")


raw = sys.stdin.read()
report = json.loads(raw)
check_numbers(raw)
missing = [key for key in TOP_KEYS if key not in report]
for part in ("reference", "solution"):
    if report.get(part) is not None:
        missing += [part + "." + key for key in FIGURE_KEYS if key not in report[part]]
if missing:
    sys.exit("missing keys: " + ", ".join(missing))
show(report)
