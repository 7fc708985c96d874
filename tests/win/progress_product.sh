#!/usr/bin/env bash
# The product of the progress test's end-to-end run: Big.dat of 300,000,000 bytes of
# word-like text (compressible, but not one block over and over), then 100 small files
# below small\, packed with kqpack's fast level into OUT_DIR/setup.exe beside the small
# files' sources. Usage: progress_product.sh KQPACK STUB OUT_DIR
set -euo pipefail
kqpack=$1
stub=$2
out=$3
rm -rf "$out"
mkdir -p "$out/small"
python3 - "$out" <<'PY'
import os, random, sys
out = sys.argv[1]
rng = random.Random(22)
words = ["".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randrange(2, 10))) for _ in range(4000)]
lines, size = [], 0
while size < 4000000:
    line = " ".join(rng.choice(words) for _ in range(rng.randrange(4, 14))) + " %d\n" % rng.randrange(100000)
    lines.append(line)
    size += len(line)
block = "".join(lines).encode()
total, written, turn = 300000000, 0, 0
with open(os.path.join(out, "Big.dat"), "wb") as big:
    while written < total:
        shift = turn * 977 % len(block)  # each block rotated, so that no two are alike
        piece = (block[shift:] + block[:shift])[: total - written]
        big.write(piece)
        written += len(piece)
        turn += 1
for i in range(100):
    with open(os.path.join(out, "small", "f%03d.txt" % i), "w") as small:
        small.write(" ".join(rng.choice(words) for _ in range(rng.randrange(20, 200))) + "\n")
PY
printf '[Install]\r\nDefDir=C:\\Progress Probe\r\nAppName=Progress Probe\r\nAppBy=KQSetup progress test\r\nVerNum=1.0\r\n' >"$out/setup.inf"
printf 'Progress test license\r\n' >"$out/License.txt"
SOURCE_DATE_EPOCH=1700000000 "$kqpack" build --fast --stub "$stub" --license "$out/License.txt" \
  -o "$out/setup.exe" "$out/setup.inf" "$out/Big.dat" --dir "$out/small=small" >/dev/null
rm -f "$out/Big.dat"  # the test checks the installed copy's size; the source is not needed
