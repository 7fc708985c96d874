#!/usr/bin/env bash
# Takes the README's pictures of the failure messages and the directory page's room
# figures under Wine on a virtual display, into docs/pictures/: the test programs that
# show them leave NAME.want in a folder at each picture and wait until it is gone.
# Usage: scripts/failure-pictures.sh BUILD_DIR (a tree built by cmake, e.g. build).
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)
build=${1:-build}
. "$top/scripts/wine-env.sh"
out="$top/docs/pictures"
work=$(mktemp -d "${TMPDIR:-/tmp}/kq-failure-pictures.XXXXXX")
kq_wine_env "$work"
export WINEDEBUG=-all
trap 'kq_cleanup "$work"' EXIT
kq_start_display failure-pictures
kq_make_prefix unmanaged
mkdir -p "$work/shots" "$out"
export KQ_SHOTS="Z:${work//\//\\}\\shots"
export KQ_STUB="$top/$build/win/kqstub.exe"
# program filter: each run's pictures are taken while it waits
for run in "failures_test DirectoryPage.*:Failures.AnEntryCutShortNamesTheProgramsFile" \
           "setup_log_test SetupLog.RetryThroughTheWizardPlacesTheFileOnceItIsLetGo"; do
  set -- $run
  wine "$top/$build/win/tests/win/$1.exe" "--gtest_filter=$2" &
  pid=$!
  while kill -0 "$pid" 2>/dev/null; do
    for want in "$work/shots"/*.want; do
      [ -e "$want" ] || continue
      name=$(basename "$want" .want)
      import -window root "$work/$name.png"
      # The screen is black around the windows: trim it away.
      convert "$work/$name.png" -trim +repage "$out/$name.png"
      rm -f "$want"
      echo "failure-pictures: docs/pictures/$name.png"
    done
    sleep 0.1
  done
  wait "$pid"
done
