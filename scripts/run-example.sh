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
run="$root/build/example-run"
shots="$root/build/screens"
rm -rf "$run" "$shots"
mkdir -p "$run/setup" "$shots"
cp "$setup" "$run/setup/setup.exe"

export WINEPREFIX="$run/prefix" WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
# Wine's menu builder writes desktop entries for the Start-menu shortcuts: not into the
# machine's own menus.
export XDG_DATA_HOME="$run/xdg-data" XDG_CONFIG_HOME="$run/xdg-config"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$run/display" >/dev/null 2>&1 &
xvfb=$!
trap 'wineserver -k >/dev/null 2>&1 || true; kill $xvfb >/dev/null 2>&1 || true' EXIT
for _ in $(seq 100); do [ -s "$run/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$run/display")"

echo "run-example: preparing a Wine prefix in $WINEPREFIX"
wineboot -i >/dev/null 2>&1
# Wine's own desktop window draws the frames and title bars that no window manager
# draws here.
wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null 2>&1
wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1024x768 /f >/dev/null 2>&1
wineserver -w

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
