#!/usr/bin/env bash
# The stub is reproducible: built twice from clean, in two cross trees at different paths,
# it comes out byte for byte the same, and its PE header carries no link time
# (TimeDateStamp 0). Only the stub's target is built; KQ_JOBS sets the parallel jobs.
# Usage: stub_reproducible_test.sh SOURCE_DIR CMAKE STUB_PACKER (the native tree's kqstub_pack)
set -euo pipefail
src=$1 cmake=$2 packer=$3
jobs=${KQ_JOBS:-2}
work=$(mktemp -d "${TMPDIR:-/tmp}/kq-stub-repro.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "stub_reproducible_test: $*" >&2; exit 1; }

# Two trees whose paths differ in length too, so that a path written into the image
# would shift what follows it.
trees=("$work/first" "$work/second-tree-at-a-longer-path")
for tree in "${trees[@]}"; do
  "$cmake" -S "$src" -B "$tree" "-DCMAKE_TOOLCHAIN_FILE=$src/cmake/mingw-i686.cmake" \
           -DCMAKE_BUILD_TYPE=Release "-DKQ_STUB_PACKER=$packer" >"$tree.configure.log" 2>&1 \
    || { cat "$tree.configure.log" >&2; fail "configuring $tree failed"; }
  "$cmake" --build "$tree" --target kqstub -j "$jobs" >"$tree.build.log" 2>&1 \
    || { tail -n 40 "$tree.build.log" >&2; fail "building the stub in $tree failed"; }
  [[ -s "$tree/kqstub.exe" ]] || fail "the build left no $tree/kqstub.exe"
done
one=${trees[0]}/kqstub.exe two=${trees[1]}/kqstub.exe

# The little-endian 32-bit number at byte offset $2 of file $1.
u32() { od -An -t u4 --endian=little -j "$2" -N 4 "$1" | tr -d ' '; }

status=0
if ! cmp "$one" "$two"; then
  echo "stub_reproducible_test: the two stubs differ; the first differing bytes (offset, octal values):" >&2
  cmp -l "$one" "$two" | head -n 10 >&2 || true
  echo "stub_reproducible_test: $(cmp -l "$one" "$two" | wc -l) bytes differ in all" >&2
  status=1
fi
for stub in "$one" "$two"; do
  pe=$(u32 "$stub" 60)
  signature=$(od -An -c -j "$pe" -N 2 "$stub" | tr -d ' ')
  [[ "$signature" == PE ]] || fail "$stub has no PE signature at offset $pe"
  stamp=$(u32 "$stub" $((pe + 8)))
  if [[ "$stamp" != 0 ]]; then
    echo "stub_reproducible_test: $stub carries the link time $stamp ($(date -u -d "@$stamp")) in TimeDateStamp, not 0" >&2
    status=1
  fi
done
[[ $status == 0 ]] && echo "stub_reproducible_test: two clean builds gave the same $(stat -c %s "$one") bytes, TimeDateStamp 0"
exit $status
