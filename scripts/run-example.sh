#!/usr/bin/env bash
# Installs and uninstalls a packed product end to end under Wine, as a person at the
# screen would, driven by the autopilot: in a prefix of its own (build/example-run/prefix)
# on a virtual display, started from a directory of its own (build/example-run/setup).
# Saves a screenshot of each step in build/screens/.
# Usage: run-example.sh SETUP.EXE AUTOPILOT.EXE
set -euo pipefail
setup=$(realpath "$1")
autopilot=$(realpath "$2")
root=$(realpath "$(dirname "$0")/..")
. "$root/scripts/wine-env.sh"
run="$root/build/example-run"
shots="$root/build/screens"
rm -rf "$run" "$shots"
mkdir -p "$run/setup" "$shots"
cp "$setup" "$run/setup/setup.exe"

kq_wine_env "$run"
# Wine stays quiet here whatever WINEDEBUG the caller has set.
export WINEDEBUG=-all
trap kq_cleanup EXIT
kq_start_display run-example
echo "run-example: preparing a Wine prefix in $WINEPREFIX"
kq_make_prefix desktop

# The autopilot leaves NAME.want in the screenshot directory at each step and waits
# until it is gone; this loop takes the picture as NAME.png.
echo "run-example: the autopilot runs setup.exe"
set +e
wine "$autopilot" --shots "$(winepath -w "$shots")" "$(winepath -w "$run/setup/setup.exe")" &
pilot=$!
while kill -0 "$pilot" 2>/dev/null; do
  for want in "$shots"/*.want; do
    [ -e "$want" ] || continue
    name=$(basename "$want" .want)
    import -window root "$shots/$name.png"
    rm -f "$want"
    echo "run-example: screenshot build/screens/$name.png"
  done
  sleep 0.2
done
wait "$pilot"
rc=$?
set -e
timeout 60 wineserver -w || true
echo "run-example: the autopilot ended with exit code $rc; setup.exe left in $run/setup:"
(cd "$run/setup" && TZ=UTC ls -l --time-style=+'%Y-%m-%d %H:%M:%S UTC' . | sed 1d)
exit $rc
