#!/usr/bin/env bash
# The stream cache (kqpack build --cache), side by side with builds without it, in one run:
#  1. COUNT payload files (default 1,000) cut from files every Debian machine with the
#     project's packages has (the licence texts, 400 Debian changelogs, cmake and ctest),
#     1 KiB to 1 MiB each (spread evenly on a log scale): the cold build (no cache) against
#     the rebuild from the cache after one file changed; each round changes another file,
#     and each rebuild's installer is compared with a build of the same files without the
#     cache.
#  2. One large payload file (default 500 MB; --large: 2.5 GB, or --size BYTES) of the
#     same files over and over: the cold build, the build that fills the cache, and the
#     rebuild of the unchanged file from the cache.
# Times are wall-clock seconds of the whole kqpack process (date +%s.%N around it); the
# ratios are of the medians. Usage:
#   bench/cache_bench.sh [BUILD_DIR] [--rounds N] [--count N] [--jobs N]
#                        [--large | --size BYTES] [--skip-many | --skip-large] [--work DIR]
# --jobs passes -j to every build (default: kqpack's, one job per processor).
set -euo pipefail
cd "$(dirname "$0")/.."
build=build
rounds=3 count=1000 size=500000000 many=1 large=1 work="" jobs=()
while [ $# -gt 0 ]; do
  case "$1" in
    --rounds) rounds=$2; shift 2 ;;
    --count) count=$2; shift 2 ;;
    --large) size=2500000000; shift ;;
    --size) size=$2; shift 2 ;;
    --skip-large) large=0; shift ;;
    --skip-many) many=0; shift ;;
    --jobs) jobs=(-j "$2"); shift 2 ;;
    --work) work=$2; shift 2 ;;
    -*) echo "cache_bench.sh: unknown option $1" >&2; exit 2 ;;
    *) build=$1; shift ;;
  esac
done
build=$(cd "$build" && pwd)
kqpack="$build/packer/kqpack"
stub="$build/packer/kqstub.exe"
[ -f "$stub" ] || stub="$build/kqstub.exe"
if [ -z "$work" ]; then
  work=$(mktemp -d "${TMPDIR:-/tmp}/kq-cache-bench.XXXXXX")
  trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$work"
export SOURCE_DATE_EPOCH=1700000000

# The pool the files are cut from.
pool="$work/pool"
if [ ! -f "$pool" ]; then
  {
    cat /usr/share/common-licenses/*
    find /usr/share/doc -name changelog.Debian.gz | LC_ALL=C sort | head -n 400 | xargs zcat
    cat /usr/bin/cmake /usr/bin/ctest
  } > "$pool"
fi
printf '[Install]\r\nDefDir=C:\\Bench\r\nAppName=Bench\r\nAppBy=Bench\r\nCompReg=Bench\r\nVerNum=1\r\n' > "$work/setup.inf"
printf 'License\r\n' > "$work/License.txt"

seconds() {  # seconds COMMAND...: runs it, prints its wall-clock seconds
  local start end
  start=$(date +%s.%N)
  "$@" > "$work/last.out" 2> "$work/last.err" || { cat "$work/last.out" "$work/last.err" >&2; exit 1; }
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }'
}
median() { printf '%s\n' "$@" | sort -n | sed -n "$(( ($# + 1) / 2 ))p"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f%%", 100 * a / b }'; }
build_with() {  # build_with OUTPUT PAYLOAD... [-- OPTIONS...]
  "$kqpack" build "${jobs[@]}" --stub "$stub" --license "$work/License.txt" -o "$@"
}

echo "$(nproc) processors; kqpack $kqpack ${jobs[*]}"

# ---- 1. many files ----------------------------------------------------------------
if [ "$many" = 1 ]; then
files="$work/files"
rm -rf "$files" "$work/cache"
python3 - "$pool" "$files" "$count" <<'PY'
import os, random, sys
pool, root, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
data = open(pool, "rb").read()
rng = random.Random(7)
for i in range(count):
    size = int(1024 * 1024 ** rng.random())  # 1 KiB to 1 MiB, even on a log scale
    start = rng.randrange(len(data) - size)
    directory = os.path.join(root, "dir%02d" % (i // 100))
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, "file%04d.bin" % i), "wb") as out:
        out.write(data[start:start + size])
PY
total=$(du -cb "$files" | tail -n1 | cut -f1)
echo "1. $count files, $total bytes"
cold=() warm=()
# The cache is filled once; each round changes one more file.
fill=$(seconds build_with "$work/fill.exe" "$work/setup.inf" --dir "$files" --cache "$work/cache")
echo "   filling the cache: $fill s"
for round in $(seq "$rounds"); do
  t=$(seconds build_with "$work/cold.exe" "$work/setup.inf" --dir "$files")
  cold+=("$t")
  changed=$(find "$files" -type f | LC_ALL=C sort | sed -n "$(( round * 97 % count + 1 ))p")
  printf 'changed in round %d\n' "$round" >> "$changed"
  t=$(seconds build_with "$work/warm.exe" "$work/setup.inf" --dir "$files" --cache "$work/cache")
  warm+=("$t")
  grep -o 'stream cache.*' "$work/last.out" | sed 's/^/   /'
  build_with "$work/plain.exe" "$work/setup.inf" --dir "$files" > /dev/null
  cmp "$work/warm.exe" "$work/plain.exe" || { echo "round $round: the cached build differs" >&2; exit 1; }
  printf '   round %d: cold build (no cache) %s s, one file changed, from the cache %s s; same bytes\n' \
    "$round" "${cold[-1]}" "$t"
done
mc=$(median "${cold[@]}") mw=$(median "${warm[@]}")
echo "   median: cold $mc s, from the cache $mw s: $(ratio "$mw" "$mc") of the cold build"
rm -rf "$files" "$work/cache" "$work"/*.exe
fi

# ---- 2. one large file ------------------------------------------------------------
[ "$large" = 1 ] || exit 0
big="$work/payload.bin"
if [ ! -f "$big" ] || [ "$(stat -c %s "$big")" != "$size" ]; then
  while cat "$pool"; do :; done | head -c "$size" > "$big" || true
fi
echo "2. one file of $(stat -c %s "$big") bytes"
t_cold=$(seconds build_with "$work/cold.exe" "$work/setup.inf" "$big")
echo "   cold build (no cache): $t_cold s"
t_fill=$(seconds build_with "$work/fill.exe" "$work/setup.inf" "$big" --cache "$work/cache")
echo "   filling the cache: $t_fill s"
warm=()
for round in $(seq "$rounds"); do
  t=$(seconds build_with "$work/warm.exe" "$work/setup.inf" "$big" --cache "$work/cache")
  warm+=("$t")
  cmp "$work/warm.exe" "$work/cold.exe" || { echo "round $round: the cached build differs" >&2; exit 1; }
  printf '   round %d: unchanged, from the cache %s s; same bytes\n' "$round" "$t"
done
mw=$(median "${warm[@]}")
echo "   median from the cache: $mw s ($(ratio "$mw" "$t_cold") of the cold build)"
