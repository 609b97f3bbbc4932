#!/usr/bin/env bash
# Installs a finished build into a scratch prefix, then builds the example solver outside the tree
# against it, once with find_package and once with pkg-config, and runs both on a system file
# that the installed generator writes: each must read, solve and score it as PASSED.
#   install_test.sh BUILD_DIR SOURCE_DIR CXX_COMPILER CXX_FLAGS
set -euo pipefail
build=$1
source=$2
compiler=$3
flags=$4
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix

cmake --install "$build" --prefix "$prefix" >/dev/null
echo "150 $scratch/system.txt" | "$prefix/bin/gen_test_system" >/dev/null

cmake -S "$source/examples/cholesky" -B "$scratch/example" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_CXX_COMPILER="$compiler" -DCMAKE_CXX_FLAGS="$flags" >/dev/null
cmake --build "$scratch/example" >/dev/null
"$scratch/example/cholesky_solve" "$scratch/system.txt"

pcdir=$(dirname "$(find "$prefix" -name gen_test_system.pc)")
# shellcheck disable=SC2046,SC2086  # pkg-config's words are meant to split
"$compiler" $flags -o "$scratch/solve_pc" "$source/examples/cholesky/cholesky_solve.cc" \
  $(PKG_CONFIG_PATH=$pcdir pkg-config --cflags --libs gen_test_system)
# A shared build's library is found where it was installed; a static one is inside the program.
LD_LIBRARY_PATH=$(dirname "$pcdir") "$scratch/solve_pc" "$scratch/system.txt"
