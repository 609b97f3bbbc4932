#!/usr/bin/env bash
# Builds the Debian packages the way Debian does, from a clean copy of this tree, and has lintian
# check them (no error, no warning). Then the programs, unpacked into a scratch root, must write
# the golden bytes of every order in GOLDEN_DIGESTS, and the checker must find each file valid.
# The package's version (debian/changelog) must be the project's.
#   package_test.sh SOURCE_DIR GOLDEN_DIGESTS PROJECT_VERSION
set -euo pipefail
source_dir=$1
golden=$2
project_version=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# The tree as it stands, tracked and new files alike, without builds or anything ignored:
# dpkg-buildpackage writes the packages beside the tree, so the copy keeps them out of the
# source folder's parent.
tree="$scratch/gen-test-system"
mkdir "$tree"
git -C "$source_dir" ls-files -z --cached --others --exclude-standard |
  (cd "$source_dir" && xargs -0 -I{} sh -c 'test ! -e "$1" || cp -P --parents "$1" "$0"' "$tree" {})

# Two jobs, the slots the suite gives this test. The package's own check (the golden digests)
# would compile the whole test suite a second time, three quarters of this test's time, for what
# the unpacked programs prove below with the package's own build; so it is skipped unless
# DEB_BUILD_OPTIONS says otherwise.
export DEB_BUILD_OPTIONS="${DEB_BUILD_OPTIONS:-nocheck parallel=2}"
if ! (cd "$tree" && dpkg-buildpackage -us -uc -b) >"$scratch/build.log" 2>&1; then
  cat "$scratch/build.log" >&2
  echo "dpkg-buildpackage failed" >&2
  exit 1
fi
lint_status=0
lintian --fail-on error,warning "$scratch"/gen-test-system_*.changes >"$scratch/lintian.log" 2>&1 ||
  lint_status=$?
grep -v '^running with root privileges' "$scratch/lintian.log" || true
if ((lint_status != 0)); then
  echo "lintian found errors or warnings" >&2
  exit 1
fi
echo "lintian: no errors, no warnings"

package=$(ls "$scratch"/gen-test-system_*.deb)
dpkg-deb -f "$package" Package Version Architecture Depends
package_version=$(dpkg-deb -f "$package" Version)
if [[ $package_version != "$project_version" ]]; then
  echo "the package is version $package_version, the project $project_version: add an entry" \
    "to debian/changelog (dch -v $project_version)" >&2
  exit 1
fi
dpkg-deb -x "$package" "$scratch/root"
# The shared library's package holds the library; the -dev package the headers, the archive, the
# link to the shared library and the files that find them; the Python package, where the tree has
# one, the module, for every architecture.
contents() {
  # A symbolic link is listed as "name -> target".
  dpkg-deb -c "$(ls "$scratch"/"$1"_*.deb)" |
    awk '{ print ($(NF - 1) == "->") ? $(NF - 2) : $NF }' | grep -v '/$' >"$scratch/$1.txt"
  cat "$scratch/$1.txt"
}
requires() {
  local package=$1 wanted
  shift
  for wanted in "$@"; do
    grep -q "/$wanted\$" "$scratch/$package.txt" || { echo "$package lacks $wanted" >&2; exit 1; }
  done
}
contents libgen-test-system2
requires libgen-test-system2 "libgen_test_system.so.$project_version"
contents libgen-test-system-dev
requires libgen-test-system-dev gen_test_system.h gen_test_system_c.h sweep.h version.h \
  libgen_test_system.a libgen_test_system.so gen_test_system.pc gen_test_system-config.cmake \
  gen_test_system.f90 examples/solve_with_dposv.f90
if [[ -e $source_dir/python/CMakeLists.txt ]]; then
  contents python3-gen-test-system
  requires python3-gen-test-system __init__.py
  python_package=$(ls "$scratch"/python3-gen-test-system_*.deb)
  [[ $(dpkg-deb -f "$python_package" Architecture) == all ]] ||
    { echo "python3-gen-test-system is not Architecture: all" >&2; exit 1; }
fi

# Every golden order, the first through the dialogue and the rest from the command line.
dialogue=yes
while read -r order expected _; do
  if [[ $dialogue == yes ]]; then
    (cd "$scratch" && echo "$order system.txt" | "$scratch/root/usr/bin/gen_test_system" >/dev/null)
    dialogue=no
  else
    "$scratch/root/usr/bin/gen_test_system" "$order" "$scratch/system.txt"
  fi
  actual=$(sha256sum "$scratch/system.txt" | cut -d' ' -f1)
  if [[ $actual != "$expected" ]]; then
    echo "the packaged generator wrote $actual for order $order, not the golden $expected" >&2
    exit 1
  fi
  "$scratch/root/usr/bin/check_test_system" "$scratch/system.txt" | tail -n 1
done <"$golden"
# At the order 100 the known x is all ones: a solver that prints them passes.
"$scratch/root/usr/bin/sweep_test_system" --orders 100 -- sh -c 'yes 1 | head -n 100' >/dev/null
for page in gen_test_system check_test_system sweep_test_system; do
  gzip -t "$scratch/root/usr/share/man/man1/$page.1.gz"
done
echo "packaged programs write the golden bytes"
