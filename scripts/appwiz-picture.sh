#!/usr/bin/env bash
# Takes the README's picture of Wine's Add/Remove Programs (`control appwiz.cpl`) with the
# example product installed silently, in a desktop-mode prefix on a virtual display, into
# docs/pictures/add-remove-programs.png. Run after scripts/build.sh.
# Usage: appwiz-picture.sh [SETUP.EXE [PICTURE.PNG]]
# KQ_WINEARCH=win64 takes it in a 64-bit prefix (scripts/wine-env.sh), where the 64-bit
# control panel lists the entry that setup wrote into the 32-bit registry view.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)
. "$top/scripts/wine-env.sh"
setup=$(realpath "${1:-$top/build/example/example-setup.exe}")
out=$(realpath -m "${2:-$top/docs/pictures/add-remove-programs.png}")
[ -f "$setup" ] || { echo "appwiz-picture: $setup is missing; run scripts/build.sh first" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/kq-appwiz.XXXXXX")
kq_wine_env "$work"
# Wine stays quiet here whatever WINEDEBUG the caller has set.
export WINEDEBUG=-all
trap 'kq_cleanup "$work"' EXIT
kq_start_display appwiz-picture
kq_make_prefix desktop
cp "$setup" "$work/setup.exe"
if ! wine "$work/setup.exe" /S; then
  echo "appwiz-picture: setup.exe /S failed" >&2
  exit 1
fi
timeout 60 wineserver -w || true
# Debian's wine is the 32-bit loader: in a 64-bit prefix it would start the 32-bit
# control panel; the 64-bit one is what the prefix's users see.
loader=wine
[ "$WINEARCH" = win64 ] && loader=/usr/lib/wine/wine64
"$loader" control appwiz.cpl &
panel=$!
# The dialog fills its list once it is shown; wait until the screen stops changing.
previous=""
for _ in $(seq 60); do
  sleep 0.5
  import -window root "$work/screen.png"
  now=$(md5sum <"$work/screen.png")
  [ "$now" = "$previous" ] && [ "$(convert "$work/screen.png" -format '%k' info:)" -gt 1 ] && break
  previous=$now
done
kill -0 "$panel" 2>/dev/null || { echo "appwiz-picture: control appwiz.cpl ended early" >&2; exit 1; }
# Only the dialog is on Wine's one-coloured desktop: trimming that colour away leaves it.
mkdir -p "$(dirname "$out")"
convert "$work/screen.png" -trim +repage "$out"
echo "appwiz-picture: $out ($(identify -format '%wx%h' "$out"))"
