#!/usr/bin/env bash
# Installs a finished build into a scratch prefix and uses the package from there, as a user
# would, with nothing telling it where the library is: it must load the library installed with
# it, read a file the installed generator wrote, write it again byte for byte, and score.
#   installed_test.sh BUILD_DIR PYTHON PYTHON_DIR
set -euo pipefail
build=$1
python=$2
python_dir=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix

cmake --install "$build" --prefix "$prefix" >/dev/null
case $python_dir in
  /*) package_parent=$python_dir ;;
  *) package_parent=$prefix/$python_dir ;;
esac
"$prefix/bin/gen_test_system" 150 "$scratch/system.txt"

cd "$scratch"
env -u GEN_TEST_SYSTEM_LIBRARY PYTHONPATH="$package_parent" PYTHONDONTWRITEBYTECODE=1 \
  "$python" - "$prefix" <<'PYTHON'
import filecmp, os, sys
import gen_test_system as gts

prefix = os.path.realpath(sys.argv[1])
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
