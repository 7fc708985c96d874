#!/usr/bin/env bash
# The large payload file of the by-hand benchmarks: real files every Debian machine with
# the project's packages has (400 Debian changelogs, cmake, the licence texts, ctest),
# over and over, cut to SIZE bytes. A FILE of that size already is left as it is.
# Usage: bench/make_large_payload.sh FILE SIZE
set -euo pipefail
file=$1 size=$2
[ -f "$file" ] && [ "$(stat -c %s "$file")" = "$size" ] && exit 0
parts=$(mktemp -d)
trap 'rm -rf "$parts"' EXIT
find /usr/share/doc -name changelog.Debian.gz | LC_ALL=C sort | head -n 400 | xargs zcat > "$parts/changelogs.txt"
while cat "$parts/changelogs.txt" /usr/bin/cmake /usr/share/common-licenses/* /usr/bin/ctest; do :; done |
  head -c "$size" > "$file" || true
