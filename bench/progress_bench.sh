#!/usr/bin/env bash
# Placement with the backdrop's progress and without it, under Wine, side by side in one
# run (bench/win/progress_bench.cpp): a payload file of SIZE bytes (default 2,500,000,000;
# bench/run-large.sh's payload.bin when it is in WORK_DIR with that size) and 1,000
# small files (200 to 1,200 bytes, 100 to a folder), each installer placed RUNS times
# each way (default 3), in turns. Packed with kqpack's fast level: the decoder's work
# per byte is what matters here, not the archive's size. Run by hand:
#   bench/progress_bench.sh [BUILD_DIR] [WORK_DIR] [SIZE] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=$(cd "${1:-build}" && pwd)
work=${2:-$(mktemp -d "${TMPDIR:-/tmp}/kq-progress.XXXXXX")}
size=${3:-2500000000}
runs=${4:-3}
kqpack="$build/packer/kqpack"
stub="$build/win/kqstub.exe"
bench="$build/win/bench/win/kq_progress_bench.exe"
for need in "$kqpack" "$stub" "$bench"; do
  [ -e "$need" ] || { echo "progress_bench: $need is missing (build $build first)" >&2; exit 1; }
done
mkdir -p "$work"
work=$(cd "$work" && pwd)
cd "$work"
export SOURCE_DATE_EPOCH=1700000000
printf 'License\r\n' > License.txt
bash "$root/bench/make_large_payload.sh" payload.bin "$size"
if [ ! -d small ]; then
  python3 "$root/bench/make_small_files.py" small 1000
fi
printf '[Install]\r\nDefDir=C:\\Big\r\nAppName=Big\r\nAppBy=Bench\r\nVerNum=1\r\n' > big.inf
printf '[Install]\r\nDefDir=C:\\Small\r\nAppName=Small\r\nAppBy=Bench\r\nVerNum=1\r\n' > small.inf
[ -f big-setup.exe ] && [ big-setup.exe -nt payload.bin ] && [ big-setup.exe -nt "$stub" ] ||
  "$kqpack" build --fast --stub "$stub" --license License.txt -o big-setup.exe big.inf payload.bin > /dev/null
"$kqpack" build --fast --stub "$stub" --license License.txt -o small-setup.exe small.inf --dir small > /dev/null
echo "$(nproc) processors; payload $(stat -c %s payload.bin) bytes in one file; 1,000 small files"
winpath="Z:$(echo "$work" | tr / '\\')"
for product in small big; do
  echo "$product:"
  bash "$root/scripts/wine-test.sh" "$bench" "$winpath\\$product-setup.exe" "C:\\progress-bench-$product" "$runs"
done
