#!/usr/bin/env bash
# Installs a finished build into a scratch prefix, then builds the example solver outside the tree
# against it, once with find_package and once with pkg-config, and runs both on a system file
# that the installed generator writes: each must read, solve and score it as PASSED. Then a C
# program over the C interface, through pkg-config, and the same C code as a shared object that
# takes the library from the static archive, each run by a program that links it. Every program
# finds the shared library as the README says: the CMake package's run path, or the one given
# from pkg-config's libdir; none runs with LD_LIBRARY_PATH.
#   install_test.sh BUILD_DIR SOURCE_DIR CXX_COMPILER CXX_FLAGS C_COMPILER
set -euo pipefail
build=$1
source=$2
compiler=$3
flags=$4
c_compiler=$5
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix

cmake --install "$build" --prefix "$prefix" >/dev/null
unset LD_LIBRARY_PATH
echo "150 $scratch/system.txt" | "$prefix/bin/gen_test_system" >/dev/null

cmake -S "$source/examples/cholesky" -B "$scratch/example" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_CXX_COMPILER="$compiler" -DCMAKE_CXX_FLAGS="$flags" >/dev/null
cmake --build "$scratch/example" >/dev/null
"$scratch/example/cholesky_solve" "$scratch/system.txt"

pcdir=$(dirname "$(find "$prefix" -name gen_test_system.pc)")
run_path=-Wl,-rpath,$(PKG_CONFIG_PATH=$pcdir pkg-config --variable=libdir gen_test_system)
# shellcheck disable=SC2046,SC2086  # pkg-config's words are meant to split
"$compiler" $flags -o "$scratch/solve_pc" "$source/examples/cholesky/cholesky_solve.cc" \
  $(PKG_CONFIG_PATH=$pcdir pkg-config --cflags --libs gen_test_system) "$run_path"
"$scratch/solve_pc" "$scratch/system.txt"

# shellcheck disable=SC2046,SC2086
"$c_compiler" -std=c99 -pedantic -Wall -Wextra -Werror -o "$scratch/c_consumer" \
  "$source/tests/c_consumer.c" $(PKG_CONFIG_PATH=$pcdir pkg-config --cflags --libs gen_test_system) \
  "$run_path"
"$scratch/c_consumer" "$scratch"

# The archive's objects are position-independent: they link into a shared object, which then needs
# no libgen_test_system.so at all.
static_libs=$(PKG_CONFIG_PATH=$pcdir pkg-config --static --libs gen_test_system)
# shellcheck disable=SC2046,SC2086
"$c_compiler" -std=c99 -shared -fPIC -DGTS_CONSUMER_LIBRARY -Wl,--no-undefined \
  -o "$scratch/libconsumer.so" "$source/tests/c_consumer.c" \
  $(PKG_CONFIG_PATH=$pcdir pkg-config --cflags gen_test_system) \
  ${static_libs/-lgen_test_system/-l:libgen_test_system.a}
if readelf -d "$scratch/libconsumer.so" | grep -q 'NEEDED.*libgen_test_system'; then
  echo "the shared object links libgen_test_system.so, not the archive" >&2
  exit 1
fi
printf 'int consume(const char* folder);\nint main(int argc, char** argv) { return argc == 2 ? consume(argv[1]) : 2; }\n' \
  >"$scratch/consumer_main.c"
"$c_compiler" -o "$scratch/consumer_main" "$scratch/consumer_main.c" -L"$scratch" -lconsumer
LD_LIBRARY_PATH=$scratch "$scratch/consumer_main" "$scratch"

# The installed header gives the layout that the Python and Fortran mirrors are held to.
# shellcheck disable=SC2046
"$c_compiler" -std=c99 -pedantic -Wall -Wextra -Werror -o "$scratch/c_layout" \
  "$source/tests/c_layout.c" $(PKG_CONFIG_PATH=$pcdir pkg-config --cflags gen_test_system)
if [[ -x $build/python/c_layout ]]; then
  diff <("$build/python/c_layout") <("$scratch/c_layout")
fi
