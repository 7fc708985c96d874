#!/usr/bin/env bash
# Takes the README's pictures of the example product's wizard under Wine on a virtual
# display: the welcome page, the license dialog, the directory page, the directory
# browser and the finish page, into docs/pictures/. Run after scripts/build.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)
. "$top/scripts/wine-env.sh"
program="$top/build/win/tests/win/wizard_pictures.exe"
setup="$top/build/example/example-setup.exe"
out="$top/docs/pictures"
for f in "$program" "$setup"; do
  [ -f "$f" ] || { echo "wizard-pictures: $f is missing; run scripts/build.sh first" >&2; exit 1; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/kq-pictures.XXXXXX")
kq_wine_env "$work"
# Wine stays quiet here whatever WINEDEBUG the caller has set.
export WINEDEBUG=-all
trap 'kq_cleanup "$work"' EXIT
kq_start_display wizard-pictures
kq_make_prefix unmanaged
mkdir -p "$work/signals" "$out"
wine "$program" "$setup" "Z:${work//\//\\}\\signals" &
tour=$!
for step in welcome license directory browser finish; do
  for _ in $(seq 600); do [ -f "$work/signals/$step.ready" ] && break; sleep 0.05; done
  [ -f "$work/signals/$step.ready" ] || { echo "wizard-pictures: no $step step" >&2; exit 1; }
  # The screen is black around the windows: trim it away.
  import -window root "$work/$step.png"
  convert "$work/$step.png" -trim +repage "$out/wizard-$step.png"
  echo "wizard-pictures: docs/pictures/wizard-$step.png"
  touch "$work/signals/$step.done"
done
wait $tour
