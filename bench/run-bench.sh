#!/usr/bin/env bash
# Runs the decoder and encoder benchmarks on the bench's own corpora and on a mixed
# corpus of files every Debian machine with the project's packages has: the licence
# texts, the first 400 Debian changelogs (unpacked) and two large binaries (cmake and
# ctest). Each benchmark runs side by side with its baseline (the earlier decoder, the
# greedy parse) in the same run. Usage: bench/run-bench.sh [BUILD_DIR] [benchmark args]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
shift || true
corpus=$(mktemp -d "${TMPDIR:-/tmp}/kq-corpus.XXXXXX")
trap 'rm -rf "$corpus"' EXIT
cat /usr/share/common-licenses/* > "$corpus/licenses.txt"
find /usr/share/doc -name changelog.Debian.gz | LC_ALL=C sort | head -n 400 | xargs zcat > "$corpus/changelogs.txt"
cp /usr/bin/cmake /usr/bin/ctest "$corpus/"
echo "mixed corpus: $(du -cb "$corpus"/* | tail -n1 | cut -f1) bytes in $(ls "$corpus" | wc -l) files; $(nproc) processors"
KQ_BENCH_CORPUS="$corpus" "$build/bench/kq_bench" "$@"
