#!/usr/bin/env bash
# kqpack.exe, the Windows build, under Wine with the ANSI code page of a locale: stored
# names beyond ASCII, given on its command line and in a --files list in that code page,
# and below a --dir, are converted to UTF-8 and then to --codepage, so it writes the same
# bytes as the Linux kqpack does from the same names in UTF-8 (1252 under en_US, 932 under
# ja_JP).
# Usage: kqpack_exe_codepage_test.sh LINUX_KQPACK KQPACK_EXE SOURCE_DIR
set -euo pipefail
linux=$1 windows=$2 src=$3
runner="$src/scripts/wine-test.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/kq-kqpack-cp.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "kqpack_exe_codepage_test: $*" >&2; exit 1; }
export SOURCE_DATE_EPOCH=1700000000
cp "$(dirname "$windows")/kqstub.exe" "$work/kqstub.exe"
cd "$work"

# case LOCALE CODEPAGE APPNAME NAME LISTED: NAME on the command line, LISTED in a list and
# below a --dir, in a directory of that name too.
case_of() {
  local locale=$1 codepage=$2 app=$3 name=$4 listed=$5 iconv_name
  iconv_name=$([ "$codepage" = 932 ] && echo CP932 || echo "CP$codepage")
  mkdir -p "$codepage"
  printf '[Install]\r\nDefDir=C:\\%s\r\nAppName=%s\r\n' "$app" "$app" > "$codepage/setup.inf"
  printf 'terms\r\n' > "$codepage/License.txt"
  printf 'one\r\n' > "$codepage/one.dat"
  printf 'two\r\n' > "$codepage/two.dat"
  printf 'two.dat=Docs/%s\n' "$listed" > "$codepage/files-utf8.txt"
  iconv -f UTF-8 -t "$iconv_name" "$codepage/files-utf8.txt" > "$codepage/files-ansi.txt"
  mkdir -p "$codepage/dir/${listed%.txt}"
  printf 'three\r\n' > "$codepage/dir/$listed"
  printf 'four\r\n' > "$codepage/dir/${listed%.txt}/$name"
  "$linux" build --codepage "$codepage" --stub kqstub.exe --license "$codepage/License.txt" -o "linux-$codepage.exe" \
    "$codepage/setup.inf" "$codepage/one.dat=$name" --files "$codepage/files-utf8.txt" --dir "$codepage/dir=Dir" \
    --mode 3 "Dir/${listed%.txt}/*" >/dev/null
  KQ_WINE_LOCALE=$locale "$runner" "$windows" build --codepage "$codepage" --stub kqstub.exe \
    --license "$codepage\\License.txt" -o "windows-$codepage.exe" "$codepage\\setup.inf" "$codepage\\one.dat=$name" \
    --files "$codepage\\files-ansi.txt" --dir "$codepage\\dir=Dir" --mode 3 "Dir/${listed%.txt}/*" \
    || fail "kqpack.exe failed to pack under $locale"
  cmp "linux-$codepage.exe" "windows-$codepage.exe" || fail "the installers for code page $codepage differ"
  "$linux" list "windows-$codepage.exe" | grep -q "  Docs\\\\$listed  " || fail "code page $codepage: Docs\\$listed is not listed"
  "$linux" list "windows-$codepage.exe" | grep -q "  Dir\\\\${listed%.txt}\\\\$name  .* 3\$" \
    || fail "code page $codepage: Dir\\${listed%.txt}\\$name is not listed with mode 3"
}

case_of en_US.UTF-8 1252 'KQ Café' 'Café.txt' 'Übersicht.txt'
case_of ja_JP.UTF-8 932 'KQ 説明' '説明.txt' '資料.txt'
echo "kqpack_exe_codepage_test: passed"
