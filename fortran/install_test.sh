#!/usr/bin/env bash
# Installs a finished build into a scratch prefix, builds the Fortran example outside the tree
# against it and runs it: it makes a system, writes and reads it back, solves it with dposv and
# must score PASSED.
#   install_test.sh BUILD_DIR EXAMPLE_DIR FORTRAN_COMPILER
set -euo pipefail
build=$1
example=$2
compiler=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix

cmake --install "$build" --prefix "$prefix" >/dev/null
cmake -S "$example" -B "$scratch/build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_Fortran_COMPILER="$compiler" >/dev/null
cmake --build "$scratch/build" >/dev/null
"$scratch/build/solve_with_dposv" 300 "$scratch/system.txt"
