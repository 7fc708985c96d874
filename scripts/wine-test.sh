#!/usr/bin/env bash
# Runs one Windows program under 32-bit Wine in a throw-away prefix on its own virtual
# X display, and exits with the program's exit code. Usage: wine-test.sh PROGRAM [ARG]...
# Environment variables reach the program as they are (Wine passes them on).
set -u
export WINEDEBUG="${WINEDEBUG:--all}"
# No offers to install Mono or Gecko, and no menu builder: Wine starts it for every
# shell link saved below a Programs folder, and with it running an uninstall that
# follows at once now and then could not delete a link (it seems to hold it open). A
# test may ask for more in KQ_WINEDLLOVERRIDES (Wine reads the overrides from the
# environment it starts with).
export WINEDLLOVERRIDES="${KQ_WINEDLLOVERRIDES:+$KQ_WINEDLLOVERRIDES;}mscoree,mshtml=;winemenubuilder.exe=d"
export WINEARCH=win32

work=$(mktemp -d "${TMPDIR:-/tmp}/kq-wine.XXXXXX")
export WINEPREFIX="$work/prefix"
# Whatever still writes desktop entries or menus writes them into the throw-away
# directory, not the machine's own.
export XDG_DATA_HOME="$work/xdg-data" XDG_CONFIG_HOME="$work/xdg-config"
xvfb_pid=""
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT

# Xvfb picks a free display itself and writes its number to the file.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
if [ ! -s "$work/display" ]; then echo "wine-test: Xvfb did not start" >&2; exit 1; fi
export DISPLAY=":$(head -n1 "$work/display")"

wineboot -i >/dev/null 2>&1
# Without a window manager, Wine waits two seconds for one at every window it shows;
# unmanaged windows appear at once, so a test's message boxes are answered quickly.
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
timeout 120 wineserver -w
wine "$@"
rc=$?
timeout 120 wineserver -w
exit $rc
