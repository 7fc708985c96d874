#!/usr/bin/env bash
# kqpack build --fast against the default level on the mixed corpus of bench/run-bench.sh
# (the licence texts, the first 400 Debian changelogs, cmake and ctest: files every
# Debian machine with the project's packages has), each file a payload entry. The two
# builds run in turn, RUNS times each (default 5), once with one job and once with one
# per processor; prints the medians of the wall-clock times (date +%s.%N around the whole
# kqpack process), their ratio, the installers' sizes and their ratio, and checks that
# the fast installer verifies and extracts to the corpus. Usage:
#   bench/fast_level.sh [BUILD_DIR] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-build}" && pwd)
runs=${2:-5}
kqpack="$build/packer/kqpack"
stub="$build/packer/kqstub.exe"
[ -f "$stub" ] || stub="$build/kqstub.exe"
work=$(mktemp -d "${TMPDIR:-/tmp}/kq-fast.XXXXXX")
trap 'rm -rf "$work"' EXIT
corpus="$work/corpus"
mkdir -p "$corpus"
cat /usr/share/common-licenses/* > "$corpus/licenses.txt"
find /usr/share/doc -name changelog.Debian.gz | LC_ALL=C sort | head -n 400 | xargs zcat > "$corpus/changelogs.txt"
cp /usr/bin/cmake /usr/bin/ctest "$corpus/"
printf '[Install]\r\nDefDir=C:\\Bench\r\nAppName=Bench\r\nAppBy=Bench\r\nCompReg=Bench\r\nVerNum=1\r\n' > "$work/setup.inf"
printf 'License\r\n' > "$work/License.txt"
export SOURCE_DATE_EPOCH=1700000000
echo "mixed corpus: $(du -cb "$corpus"/* | tail -n1 | cut -f1) bytes in $(ls "$corpus" | wc -l) files; $(nproc) processors"

seconds() {  # seconds COMMAND...: runs it, prints its wall-clock seconds
  local start end
  start=$(date +%s.%N)
  "$@" > /dev/null
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }'
}
median() { printf '%s\n' "$@" | sort -n | sed -n "$(( ($# + 1) / 2 ))p"; }
pack() {  # pack OUTPUT JOBS [OPTIONS...]
  local output=$1 jobs=$2
  shift 2
  "$kqpack" build --stub "$stub" --license "$work/License.txt" -o "$output" -j "$jobs" "$@" "$work/setup.inf" "$corpus"/*
}

for jobs in 1 "$(nproc)"; do
  default=() fast=()
  for run in $(seq "$runs"); do
    default+=("$(seconds pack "$work/default.exe" "$jobs")")
    fast+=("$(seconds pack "$work/fast.exe" "$jobs" --fast)")
  done
  md=$(median "${default[@]}") mf=$(median "${fast[@]}")
  echo "-j $jobs: default $md s, --fast $mf s (medians of $runs): --fast is $(awk -v a="$md" -v b="$mf" 'BEGIN { printf "%.2f", a / b }')x as fast"
done
sd=$(stat -c %s "$work/default.exe") sf=$(stat -c %s "$work/fast.exe")
echo "installers: default $sd bytes, --fast $sf bytes: $(awk -v a="$sf" -v b="$sd" 'BEGIN { printf "%+.2f%%", 100 * (a - b) / b }')"
"$kqpack" verify "$work/fast.exe" | cut -c1-40
"$kqpack" extract "$work/fast.exe" "$work/out" > /dev/null
for file in "$corpus"/*; do cmp "$file" "$work/out/${file##*/}"; done
echo "--fast installer: verified, extracted files identical"
