#!/usr/bin/env bash
# Setup's integrity check on a large installer, by hand (it takes a minute and 600 MB of
# disk, so CI does not run it): a payload of SIZE random bytes (default 300,000,000),
# which LZHUF cannot shrink, so the installer is about as large, is packed by kqpack and
# the installer's whole archive checked by setup's own code under Wine
# (bench/win/check_bench.cpp), five times.
# Usage: bench/win/run-check.sh [BUILD_DIR] [WORK_DIR] [SIZE]
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
build=$(cd "${1:-build}" && pwd)
work=${2:-$(mktemp -d "${TMPDIR:-/tmp}/kq-check.XXXXXX")}
size=${3:-300000000}
mkdir -p "$work"
cd "$work"
if [ ! -f payload.bin ] || [ "$(stat -c %s payload.bin)" != "$size" ]; then
  head -c "$size" /dev/urandom > payload.bin
fi
printf '[Install]\r\nDefDir=C:\\Big\r\nAppName=Big\r\nAppBy=Bench\r\nCompReg=Bench\r\nVerNum=1\r\nFileNum=1\r\n' > setup.inf
echo "License" > License.txt
SOURCE_DATE_EPOCH=1700000000 "$build/packer/kqpack" build --license License.txt -o check-setup.exe setup.inf payload.bin
"$build/packer/kqpack" list check-setup.exe | tail -n 1
winpath="Z:$(echo "$work" | tr / '\\')"
bash "$root/scripts/wine-test.sh" "$build/win/bench/win/kq_check_bench.exe" "$winpath\\check-setup.exe" 5
