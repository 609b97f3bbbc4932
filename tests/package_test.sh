#!/usr/bin/env bash
# Builds the Debian package from a finished build, unpacks it into a scratch root, and runs the
# programs from there: the file of order 100 must have the golden digest, and the checker must
# find it valid.   package_test.sh BUILD_DIR GOLDEN_DIGESTS
set -euo pipefail
build=$1
golden=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

(cd "$build" && cpack -G DEB -B "$scratch/package" >/dev/null)
package=$(ls "$scratch"/package/*.deb)
dpkg-deb -x "$package" "$scratch/root"
dpkg-deb -f "$package" Package Version Architecture Depends

expected=$(awk '$1 == 100 {print $2}' "$golden")
(cd "$scratch" && echo "100 system.txt" | "$scratch/root/usr/bin/gen_test_system" >/dev/null)
actual=$(sha256sum "$scratch/system.txt" | cut -d' ' -f1)
if [[ $actual != "$expected" ]]; then
  echo "the packaged generator wrote $actual, not the golden $expected" >&2
  exit 1
fi
"$scratch/root/usr/bin/check_test_system" "$scratch/system.txt"
test -s "$scratch/root/usr/share/man/man1/gen_test_system.1"
test -s "$scratch/root/usr/share/man/man1/check_test_system.1"
echo "packaged programs write the golden bytes"
