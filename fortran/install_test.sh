#!/usr/bin/env bash
# Installs a finished build into a scratch prefix, builds the Fortran example outside the tree
# against it as the README shows (the installed module source, pkg-config, LAPACK) and runs it:
# it makes a system, writes and reads it back, solves it with dposv and must score PASSED. The
# refused calls are built the same way and must each be refused.
#   install_test.sh BUILD_DIR FORTRAN_DIR FORTRAN_COMPILER
set -euo pipefail
build=$1
fortran=$2
compiler=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix

cmake --install "$build" --prefix "$prefix" >/dev/null
pcdir=$(dirname "$(find "$prefix" -name gen_test_system.pc)")
cd "$scratch"
for program in example/solve_with_dposv tests/refused_calls; do
  # shellcheck disable=SC2046  # pkg-config's words are meant to split
  "$compiler" -o "${program#*/}" "$prefix/include/gen_test_system/gen_test_system.f90" \
    "$fortran/$program.f90" $(PKG_CONFIG_PATH=$pcdir pkg-config --cflags --libs gen_test_system) \
    -llapack
done
export LD_LIBRARY_PATH
LD_LIBRARY_PATH=$(dirname "$pcdir")
./solve_with_dposv 300 "$scratch/system.txt"
./refused_calls "$scratch"
