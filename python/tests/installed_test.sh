#!/usr/bin/env bash
# Installs a finished build into ~/.local of a scratch home, as the README shows, and uses the
# package from there as a user would: a new interpreter with no PYTHONPATH and nothing telling it
# where the library is must import it, load the library installed with it, read a file the
# installed generator wrote, write it again byte for byte, and score. An install into a prefix
# that the interpreter does not search must say so.
#   installed_test.sh BUILD_DIR PYTHON
set -euo pipefail
build=$1
python=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export HOME=$scratch/home
mkdir "$HOME"
prefix=$HOME/.local

cmake --install "$build" --prefix "$prefix" >/dev/null
"$prefix/bin/gen_test_system" 150 "$scratch/system.txt"

cd "$scratch"
env -u PYTHONPATH -u GEN_TEST_SYSTEM_LIBRARY PYTHONDONTWRITEBYTECODE=1 "$python" - "$prefix" <<'PYTHON'
import filecmp, os, sys
import gen_test_system as gts

prefix = os.path.realpath(sys.argv[1])
assert os.path.realpath(gts.__file__).startswith(prefix + os.sep), gts.__file__
loaded = os.path.realpath(gts._library.library._name)
assert loaded.startswith(prefix + os.sep), f"loaded {loaded}, not the one under {prefix}"
# The type hints are for type checkers too (PEP 561).
assert os.path.exists(os.path.join(os.path.dirname(gts.__file__), "py.typed"))
s = gts.read("system.txt", strict=True)
assert (gts.make(150).m == s.m).all()
gts.write(s, "again.txt")
assert filecmp.cmp("system.txt", "again.txt", shallow=False)
figures = gts.score(s, gts.reference_solution(s))
assert figures.passed, figures
print(f"gen_test_system {gts.__version__} from {loaded}: {figures}")
PYTHON

cmake --install "$build" --prefix "$scratch/elsewhere" >/dev/null 2>"$scratch/warning.txt"
# CMake wraps its warnings' lines.
if ! tr -s ' \n' '  ' <"$scratch/warning.txt" | grep -q "searches no folder under $scratch/elsewhere"; then
  cat "$scratch/warning.txt" >&2
  echo "an install where $python does not look gave no warning" >&2
  exit 1
fi
