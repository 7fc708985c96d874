#!/usr/bin/env bash
# kqpack.exe, the Windows build, under Wine: given paths written with '\', it packs the
# example product, and a --dir with generated copy modes, byte for byte as the Linux
# kqpack does from the same inputs with SOURCE_DATE_EPOCH set; and it refuses a --dir
# that is not a directory with exit code 1; and it extracts what the Linux kqpack extracts,
# writing through no link (a reparse point) below the directory it extracts to.
# Usage: kqpack_exe_test.sh LINUX_KQPACK KQPACK_EXE HELLO_EXE SOURCE_DIR
set -euo pipefail
linux=$1 windows=$2 hello=$3 src=$4
runner="$src/scripts/wine-test.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/kq-kqpack-exe.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "kqpack_exe_test: $*" >&2; exit 1; }
export SOURCE_DATE_EPOCH=1700000000

# The inputs, below the directory both kqpacks run in, so relative paths serve both.
cp -r "$src/examples/kqhello" "$work/kqhello"
cp "$hello" "$work/kqhello/hello.exe"
cp "$(dirname "$windows")/kqstub.exe" "$work/kqstub.exe"
sed '/^FileNum=/d; /^\[Copymode\]/,$d' "$work/kqhello/setup.inf" > "$work/bare.inf"
cd "$work"

# 1. The example product, as the build packs it; the license by its drive path (Z: is /).
"$linux" build --stub kqstub.exe --license kqhello/License.txt -o linux-example.exe kqhello/setup.inf \
  kqhello/hello.exe=hello.exe kqhello/readme.txt kqhello/docs/guide.txt=docs/guide.txt >/dev/null
drive_path="Z:${work//\//\\}"
"$runner" "$windows" build --stub 'kqstub.exe' --license "$drive_path\kqhello\License.txt" -o 'windows-example.exe' \
  'kqhello\setup.inf' 'kqhello\hello.exe=hello.exe' 'kqhello\readme.txt' \
  'kqhello\docs\guide.txt=docs\guide.txt' || fail "kqpack.exe failed to pack the example"
cmp linux-example.exe windows-example.exe || fail "the example installers differ"

# 2. A whole directory, an exclude and generated copy modes; the default stub beside kqpack.exe.
"$linux" build --stub kqstub.exe --license kqhello/License.txt -o linux-dir.exe bare.inf \
  --dir kqhello=App --exclude '*.inf' --exclude hello --mode 3 'App/docs/*' 'kqhello/readme.txt=:2' >/dev/null
"$runner" "$windows" build --license 'kqhello\License.txt' -o 'windows-dir.exe' 'bare.inf' \
  --dir 'kqhello\=App' --exclude '*.inf' --exclude hello --mode 3 'App\docs\*' 'kqhello\readme.txt=:2' \
  || fail "kqpack.exe failed to pack a --dir"
cmp linux-dir.exe windows-dir.exe || fail "the --dir installers differ"
"$linux" list windows-dir.exe | grep -q 'App\\docs\\guide.txt .* 3$' || fail "the --dir installer lacks App\\docs\\guide.txt with mode 3"

# 3. extract writes what the Linux kqpack writes, with the same times.
"$linux" extract windows-dir.exe linux-out >/dev/null
"$runner" "$windows" extract 'windows-dir.exe' 'windows-out\x' || fail "kqpack.exe failed to extract"
diff -r linux-out windows-out/x || fail "the extracted trees differ"
[ "$(stat -c %Y linux-out/App/docs/guide.txt)" = "$(stat -c %Y windows-out/x/App/docs/guide.txt)" ] \
  || fail "extracted files carry different times"

# 4. Bad input: exit code 1 and nothing written.
set +e
"$runner" "$windows" build --license 'kqhello\License.txt' -o 'refused.exe' 'bare.inf' --dir 'kqhello\readme.txt' \
  2>"$work/refused.err"
rc=$?
set -e
[ "$rc" -eq 1 ] || fail "a --dir that is a file gave exit code $rc, not 1"
grep -q "is not a directory" "$work/refused.err" || fail "no message for a --dir that is a file: $(cat "$work/refused.err")"
[ ! -e refused.exe ] || fail "refused.exe was written"

# 5. extract writes through no link below its directory: a Linux symbolic link in place of
# a directory, at any depth, which Wine shows as a reparse point (as Windows shows a
# junction), is refused with exit code 1, naming it, and nothing lands where it leads.
# (Wine shows a link to a file as a plain file, so that case is the host tests' alone.)
# The directory itself may be a link, as for the Linux kqpack.
while IFS='|' read -r link target named; do
  rm -rf linked-out victim
  mkdir -p victim "$(dirname "linked-out/$link")"
  printf precious > victim/precious.txt
  ln -s "$target" "linked-out/$link"
  set +e
  "$runner" "$windows" extract 'windows-dir.exe' 'linked-out' 2>"$work/linked.err"
  rc=$?
  set -e
  [ "$rc" -eq 1 ] || fail "extract through $link gave exit code $rc, not 1"
  grep -q "$named: is a symbolic link" "$work/linked.err" \
    || fail "no message naming $named: $(cat "$work/linked.err")"
  [ "$(find victim -mindepth 1 | sort)" = victim/precious.txt ] || fail "extract wrote through $link: $(ls -R victim)"
  [ "$(cat victim/precious.txt)" = precious ] || fail "extract wrote over victim/precious.txt through $link"
done <<EOF_ROWS
App|$work/victim|linked-out/App
App/docs|../../victim|linked-out/App/docs
EOF_ROWS
rm -rf linked-out victim && mkdir victim && ln -s victim linked-out
"$runner" "$windows" extract 'windows-dir.exe' 'linked-out' >/dev/null || fail "extract into a directory that is a link failed"
diff -r linux-out victim || fail "extract into a directory that is a link wrote other files"
echo "kqpack_exe_test: passed"
