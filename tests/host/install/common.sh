# Shared by the install and package tests: a scratch directory removed at exit, a
# failure that names the test, and the example product's kqpack command line.
set -euo pipefail
work=$(mktemp -d "${TMPDIR:-/tmp}/kq-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "${0##*/}: $*" >&2; exit 1; }
export SOURCE_DATE_EPOCH=1700000000

# pack_kqhello KQPACK OUTPUT SOURCE_DIR HELLO_EXE [--stub STUB]: the example product
pack_kqhello() {
  local kqpack=$1 output=$2 src=$3 hello=$4
  shift 4
  "$kqpack" build "$@" --license "$src/examples/kqhello/License.txt" -o "$output" \
    "$src/examples/kqhello/setup.inf" "$hello=hello.exe" \
    "$src/examples/kqhello/readme.txt" "$src/examples/kqhello/docs/guide.txt=docs/guide.txt" >/dev/null
}
