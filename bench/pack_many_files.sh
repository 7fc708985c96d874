#!/usr/bin/env bash
# The time kqpack takes to pack many small files with --dir: COUNT files (default 1000)
# of SIZE bytes (default 2000) of text-like data in directories of 100 files. One
# installer holds at most 157 payload files (the key letters), so each directory becomes
# one installer; a run packs them all. RUNS runs (default 5); prints each run's wall-clock
# time and the median. Run by hand:
#   bench/pack_many_files.sh build/packer/kqpack [COUNT] [SIZE] [RUNS]
set -euo pipefail
kqpack=${1:?usage: pack_many_files.sh KQPACK [COUNT] [SIZE] [RUNS]}
count=${2:-1000} size=${3:-2000} runs=${4:-5}
stub="$(dirname "$kqpack")/kqstub.exe"
work=$(mktemp -d "${TMPDIR:-/tmp}/kq-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Sentences with varying numbers: compressible, but not trivially so.
python3 - "$work/files" "$count" "$size" <<'PY'
import os, random, sys
root, count, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
words = "setup install file copy mode key letter archive entry stub license path name".split()
rng = random.Random(11)
for i in range(count):
    directory = os.path.join(root, "dir%02d" % (i // 100))
    os.makedirs(directory, exist_ok=True)
    text = []
    while sum(len(w) + 1 for w in text) < size:
        text.append(rng.choice(words) + str(rng.randrange(1000)))
    with open(os.path.join(directory, "file%04d.txt" % i), "w") as out:
        out.write(" ".join(text)[:size])
PY
printf '[Install]\r\nDefDir=C:\\Bench\r\nAppName=Bench\r\n' > "$work/setup.inf"
echo "license" > "$work/License.txt"

times=()
for run in $(seq "$runs"); do
  start=$(date +%s.%N)
  for dir in "$work"/files/dir*; do
    SOURCE_DATE_EPOCH=1700000000 "$kqpack" build --stub "$stub" --license "$work/License.txt" \
      -o "$work/setup-${dir##*/}.exe" "$work/setup.inf" --dir "$dir=Files" --mode 3 '*[0-4].txt' >/dev/null 2>"$work/stderr" \
      || { cat "$work/stderr" >&2; exit 1; }
  done
  end=$(date +%s.%N)
  seconds=$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')
  times+=("$seconds")
  printf 'run %d: %.3f s\n' "$run" "$seconds"
done
installers=$(ls "$work"/setup-*.exe | wc -l)
total=$(cat "$work"/setup-*.exe | wc -c)
median=$(printf '%s\n' "${times[@]}" | sort -n | sed -n "$(( (runs + 1) / 2 ))p")
printf '%d files of %d bytes (%d bytes in all) -> %d installers, %d bytes in all; median %.3f s\n' \
  "$count" "$size" "$((count * size))" "$installers" "$total" "$median"
