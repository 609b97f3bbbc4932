#!/usr/bin/env bash
# Installs a finished build into a scratch prefix and runs the README's Fortran command as it is
# written, from a scratch folder: the installed module source and example, pkg-config with the
# library's run path, LAPACK. The example makes a system, writes and reads it back, solves it with
# dposv and must score PASSED, with kappa_1 given on demand. The refused calls are built the same
# way and must each be refused. Nothing runs with LD_LIBRARY_PATH: the run path finds the library.
#   install_test.sh BUILD_DIR FORTRAN_DIR FORTRAN_COMPILER
set -euo pipefail
build=$1
fortran=$2
gfortran=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
PREFIX=$scratch/prefix

cmake --install "$build" --prefix "$PREFIX" >/dev/null
unset LD_LIBRARY_PATH
export PKG_CONFIG_PATH=$PREFIX/lib/pkgconfig
mkdir "$scratch/work"
cd "$scratch/work"
# The README's command, word for word but for the compiler's path.
# shellcheck disable=SC2046  # pkg-config's words are meant to split
"$gfortran" "$PREFIX/include/gen_test_system/gen_test_system.f90" \
  "$PREFIX/share/doc/gen_test_system/examples/solve_with_dposv.f90" \
  $(pkg-config --libs gen_test_system) -Wl,-rpath,"$(pkg-config --variable=libdir gen_test_system)" \
  -llapack
./a.out | tee "$scratch/example.txt"
if grep -q 'condition number: *0\.0*E+00' "$scratch/example.txt"; then
  echo "the example printed an unknown condition number as 0" >&2
  exit 1
fi

# shellcheck disable=SC2046
"$gfortran" -o refused_calls "$PREFIX/include/gen_test_system/gen_test_system.f90" \
  "$fortran/tests/expectations.f90" "$fortran/tests/refused_calls.f90" \
  $(pkg-config --libs gen_test_system) \
  -Wl,-rpath,"$(pkg-config --variable=libdir gen_test_system)"
./refused_calls "$scratch"
