#!/usr/bin/env bash
# Runs an installer under Wine in a prefix of its own (build/example-run/prefix), from a
# directory of its own, and shows what it left there. Usage: run-example.sh SETUP.EXE
set -euo pipefail
setup=$(realpath "$1")
run=$(realpath -m "$(dirname "$0")/../build/example-run")
rm -rf "$run"
mkdir -p "$run/setup"
cp "$setup" "$run/setup/setup.exe"

export WINEPREFIX="$run/prefix" WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$run/display" >/dev/null 2>&1 &
xvfb=$!
trap 'wineserver -k >/dev/null 2>&1 || true; kill $xvfb >/dev/null 2>&1 || true' EXIT
for _ in $(seq 100); do [ -s "$run/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$run/display")"

echo "run-example: preparing a Wine prefix in $WINEPREFIX"
wineboot -i >/dev/null 2>&1
wineserver -w
echo "run-example: wine setup.exe"
set +e
(cd "$run/setup" && wine setup.exe)
rc=$?
set -e
timeout 60 wineserver -w || true
echo "run-example: setup.exe ended with exit code $rc; it left in $run/setup:"
(cd "$run/setup" && TZ=UTC ls -l --time-style=+'%Y-%m-%d %H:%M:%S UTC' . | sed 1d)
exit $rc
