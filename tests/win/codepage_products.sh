#!/usr/bin/env bash
# Packs the products of many_files_test's CodePageNames tests with the host's kqpack:
# scripts, licenses and stored names written in UTF-8 and packed with --codepage, as a
# developer packs them. The Windows-side test holds the same names (keep the two alike).
# Usage: codepage_products.sh KQPACK STUB OUTDIR
set -euo pipefail
if [ $# -ne 3 ]; then
  echo "usage: codepage_products.sh KQPACK STUB OUTDIR" >&2
  exit 2
fi
kqpack=$1 stub=$2 out=$3
rm -rf "$out"
mkdir -p "$out"
export SOURCE_DATE_EPOCH=1741801710

# product NAME CODEPAGE APPNAME DEFDIR LICENSE [LINK_TARGET LINK_FILE] -- STORED...
# Each payload file holds "payload N" (N from 1, in the order given).
product() {
  local name=$1 codepage=$2 app=$3 defdir=$4 license=$5
  shift 5
  local links=""
  if [ "$1" != "--" ]; then
    links=$'[Links]\r\nlinka='"$1"$'\r\nlinkfilea='"$2"$'\r\n'
    shift 2
  fi
  shift  # --
  local src="$out/$name.src" n=0 args=() stored
  mkdir -p "$src"
  for stored in "$@"; do
    n=$((n + 1))
    printf 'payload %d\r\n' "$n" >"$src/$n.dat"
    args+=("$src/$n.dat=$stored")
  done
  printf '[Install]\r\nDefDir=%s\r\nAppName=%s\r\nVerNum=1.0\r\n%s' "$defdir" "$app" "$links" >"$src/setup.inf"
  printf '%s\r\n' "$license" >"$src/License.txt"
  "$kqpack" build --codepage "$codepage" --stub "$stub" --license "$src/License.txt" \
    --output "$out/$name.exe" "$src/setup.inf" "${args[@]}"
}

product accents 1252 'KQ Café' 'C:\KQ Café\Übersicht' 'Lizenz für Café und Übersicht' \
  'Café.txt' 'Übersicht.lnk' -- 'Café.txt' 'Übersicht.txt' 'Menü/Café.txt'
# Signs that code page 932 holds as double-byte characters (± 0x817D, ° 0x818B): they
# come out right there only when converted.
product signs 1252 'KQ ±5°C' 'C:\KQ ±5°C' 'Range ±5 °C' -- '±5°C.txt'
# ñ exists in code page 1252 only.
product spanish 1252 'KQ Año' 'C:\KQ Año' 'Año' -- 'Año.txt'
product japanese 932 'KQ 説明' 'C:\KQ 説明' '説明書' -- '説明.txt' '資料/説明.txt'
