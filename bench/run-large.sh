#!/usr/bin/env bash
# The large-file runs, by hand (they take minutes and gigabytes, so CI does not run
# them): a payload file of SIZE bytes (default 2,500,000,000; bench/make_large_payload.sh)
# is packed, verified and extracted by kqpack, each under /usr/bin/time -v (maximum
# resident set size), and extracted by setup's own code under Wine
# (bench/win/extract_bench.cpp: peak private bytes through GetProcessMemoryInfo).
# KQ_EXTRACT_BASELINE names another build of kq_extract_bench.exe (an earlier decoder,
# say): then setup's extraction runs RUNS times each (default 2), the baseline and the
# build's own in turn on the same installer, each run checked against the payload;
# KQ_EXTRACT_BENCH names the one to use in place of the build's own.
# Usage: bench/run-large.sh [BUILD_DIR] [WORK_DIR] [SIZE] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=$(cd "${1:-build}" && pwd)
work=${2:-$(mktemp -d "${TMPDIR:-/tmp}/kq-large.XXXXXX")}
size=${3:-2500000000}
runs=${4:-2}
absolute() { echo "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"; }
baseline=${KQ_EXTRACT_BASELINE:-}
[ -z "$baseline" ] || baseline=$(absolute "$baseline")
own=$(absolute "${KQ_EXTRACT_BENCH:-$build/win/bench/win/kq_extract_bench.exe}")
mkdir -p "$work"
cd "$work"
kqpack="$build/packer/kqpack"
bash "$root/bench/make_large_payload.sh" payload.bin "$size"
printf '[Install]\r\nDefDir=C:\\Big\r\nAppName=Big\r\nAppBy=Bench\r\nCompReg=Bench\r\nVerNum=1\r\nFileNum=1\r\n' > setup.inf
echo "License" > License.txt
measure() {  # measure NAME COMMAND...: wall time and maximum resident set size
  local name=$1
  shift
  /usr/bin/time -f "$name: %e s, maximum resident set %M KiB" "$@" > /dev/null
}
echo "$(nproc) processors; payload $(stat -c %s payload.bin) bytes"
export SOURCE_DATE_EPOCH=1700000000
measure "kqpack build" "$kqpack" build --license License.txt -o big-setup.exe setup.inf payload.bin
measure "kqpack verify" "$kqpack" verify big-setup.exe
measure "kqpack extract" "$kqpack" extract big-setup.exe out
cmp out/payload.bin payload.bin && echo "kqpack extract: identical"
rm -rf out
winpath="Z:$(echo "$work" | tr / '\\')"
extract() {  # extract LABEL EXE: setup's extraction of the payload under Wine, checked
  echo "$1:"
  bash "$root/scripts/wine-test.sh" "$2" "$winpath\\big-setup.exe" "$winpath\\setup-out.bin" 2
  cmp setup-out.bin payload.bin && echo "setup under Wine ($1): identical"
  rm -f setup-out.bin setup-out.bin.entry*
}
if [ -z "$baseline" ]; then
  extract "this build" "$own"
else
  for run in $(seq "$runs"); do
    extract "baseline, run $run" "$baseline"
    extract "this build, run $run" "$own"
  done
fi
