#!/usr/bin/env bash
# Decoding speed against lhasa (Debian's lhasa, run as a program only), on the very same
# streams: kqpack packs the mixed corpus of bench/run-bench.sh (or the files given), the
# streams are copied unchanged into an LHA archive of method -lh1- (bench/lzh_from_setup.py),
# and `kqpack extract` and `lha x` each write all files out, best of three runs each.
# lhasa checks each member's CRC-16, taken from kqpack's output, so both decode alike.
# Usage: bench/lhasa-compare.sh [BUILD_DIR] [FILE...]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=$(cd "${1:-build}" && pwd)
shift || true
kqpack="$build/packer/kqpack"
command -v lha > /dev/null || { echo "lhasa-compare: lha not found (scripts/install-deps.sh installs lhasa)" >&2; exit 2; }
work=$(mktemp -d "${TMPDIR:-/tmp}/kq-lhasa.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/corpus"
if [ $# -gt 0 ]; then
  cp "$@" "$work/corpus/"
else
  cat /usr/share/common-licenses/* > "$work/corpus/licenses.txt"
  find /usr/share/doc -name changelog.Debian.gz | LC_ALL=C sort | head -n 400 | xargs zcat > "$work/corpus/changelogs.txt"
  cp /usr/bin/cmake /usr/bin/ctest "$work/corpus/"
fi
files=("$work"/corpus/*)
printf '[Install]\r\nDefDir=C:\\Bench\r\nAppName=Bench\r\nAppBy=Bench\r\nCompReg=Bench\r\nVerNum=1\r\nFileNum=%d\r\n' \
  "${#files[@]}" > "$work/setup.inf"
echo "License" > "$work/License.txt"
SOURCE_DATE_EPOCH=1700000000 "$kqpack" build --license "$work/License.txt" -o "$work/setup.exe" "$work/setup.inf" "${files[@]}" > /dev/null
"$kqpack" extract "$work/setup.exe" "$work/kq-out" > /dev/null
python3 "$root/bench/lzh_from_setup.py" "$work/setup.exe" "$work/kq-out" "$work/bench.lzh"

best() {  # best COMMAND...: the shortest wall time of three runs, in seconds
  local fastest="" t
  for _ in 1 2 3; do
    rm -rf "$work/out" && mkdir "$work/out"
    local start end
    start=$(date +%s.%N)
    "$@" > /dev/null
    end=$(date +%s.%N)
    t=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }')
    if [ -z "$fastest" ] || awk -v t="$t" -v f="$fastest" 'BEGIN { exit !(t < f) }'; then fastest=$t; fi
  done
  echo "$fastest"
}
kq=$(best "$kqpack" extract "$work/setup.exe" "$work/out")
for f in "${files[@]}"; do cmp "$f" "$work/out/$(basename "$f")"; done
lh=$(best sh -c "cd '$work/out' && lha xq '$work/bench.lzh'")
for f in "${files[@]}"; do cmp "$f" "$work/out/$(basename "$f")"; done
bytes=$(cat "${files[@]}" | wc -c)
echo "$(nproc) processors; ${#files[@]} files, $bytes bytes, both outputs identical to the input"
awk -v kq="$kq" -v lh="$lh" 'BEGIN { printf "kqpack extract: %.3f s\nlha x:          %.3f s\nlhasa / kqpack: %.2f\n", kq, lh, lh / kq }'
