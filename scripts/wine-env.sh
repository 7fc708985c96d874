# shellcheck shell=bash
# The set-up shared by the scripts that run Windows programs under 32-bit Wine on a
# virtual X display: Wine's environment, an Xvfb display, a prefix, and cleaning up.
# Source it from bash, then, in this order:
#   . "$(dirname "${BASH_SOURCE[0]}")/wine-env.sh"
#   kq_wine_env DIR                   # prefix, display number and XDG dirs go below DIR
#   trap 'kq_cleanup DIR' EXIT        # stops Wine and Xvfb; removes DIR (omit it to keep DIR)
#   kq_start_display NAME             # exports DISPLAY, or says "NAME: Xvfb did not start", exit 1
#   kq_make_prefix unmanaged|desktop  # creates the prefix; returns once Wine is idle
# unmanaged: windows appear at once, without frames; desktop: Wine's desktop window
# draws the frames and title bars.

kq_dir=""
kq_xvfb_pid=""

kq_wine_env() {
  kq_dir=$1
  export WINEDEBUG="${WINEDEBUG:--all}"
  # No offers to install Mono or Gecko, and no menu builder: Wine starts it for every
  # shell link saved below a Programs folder, and with it running an uninstall that
  # follows at once now and then could not delete a link (it seems to hold it open). A
  # test may ask for more in KQ_WINEDLLOVERRIDES (Wine reads the overrides from the
  # environment it starts with).
  export WINEDLLOVERRIDES="${KQ_WINEDLLOVERRIDES:+$KQ_WINEDLLOVERRIDES;}mscoree,mshtml=;winemenubuilder.exe=d"
  # KQ_WINEARCH=win64 asks for a 64-bit prefix, in which the 32-bit programs run under
  # WOW64; a 32-bit one otherwise.
  case "${KQ_WINEARCH:-win32}" in
    win32 | win64) export WINEARCH="${KQ_WINEARCH:-win32}" ;;
    *) echo "kq_wine_env: KQ_WINEARCH is win32 or win64, not '$KQ_WINEARCH'" >&2; exit 2 ;;
  esac
  export WINEPREFIX="$kq_dir/prefix"
  # KQ_WINE_LOCALE (e.g. pl_PL.UTF-8) sets the ANSI code page of the programs run here:
  # Wine takes it from LC_ALL as each program starts. It does so from the name alone, but
  # names files with characters past ASCII only under a locale that is generated, so a
  # locale that is not is refused.
  if [ -n "${KQ_WINE_LOCALE-}" ]; then
    local wanted
    wanted=$(printf '%s' "$KQ_WINE_LOCALE" | tr 'A-Z' 'a-z' | sed 's/utf-8/utf8/')
    if ! locale -a 2>/dev/null | tr 'A-Z' 'a-z' | grep -qxF "$wanted"; then
      echo "kq_wine_env: the locale $KQ_WINE_LOCALE is not generated (scripts/install-deps.sh)" >&2
      exit 1
    fi
    export LC_ALL="$KQ_WINE_LOCALE"
  fi
  # Whatever still writes desktop entries or menus writes them below DIR, not into the
  # machine's own.
  export XDG_DATA_HOME="$kq_dir/xdg-data" XDG_CONFIG_HOME="$kq_dir/xdg-config"
}

# Every step may fail (nothing started yet, Wine already gone): the exit code stays the
# script's own.
kq_cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  if [ -n "$kq_xvfb_pid" ]; then kill "$kq_xvfb_pid" >/dev/null 2>&1 || true; fi
  if [ $# -gt 0 ]; then rm -rf "$1" || true; fi
}

kq_start_display() {
  local display_file="$kq_dir/display" _
  # Xvfb picks a free display itself and writes its number to the file.
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$display_file" >/dev/null 2>&1 &
  kq_xvfb_pid=$!
  for _ in $(seq 100); do
    [ -s "$display_file" ] && break
    # An Xvfb that is missing or gave up is not waited for.
    kill -0 "$kq_xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ ! -s "$display_file" ]; then echo "$1: Xvfb did not start" >&2; exit 1; fi
  export DISPLAY=":$(head -n1 "$display_file")"
}

kq_make_prefix() {
  wineboot -i >/dev/null 2>&1
  case "${1-}" in
    unmanaged)
      # Without a window manager, Wine waits two seconds for one at every window it
      # shows; unmanaged windows appear at once, so message boxes are answered quickly.
      wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
      ;;
    desktop)
      # Wine's own desktop window draws the frames and title bars that no window
      # manager draws here.
      wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null 2>&1
      wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1024x768 /f >/dev/null 2>&1
      ;;
    *)
      echo "kq_make_prefix: give unmanaged or desktop, not '${1-}'" >&2
      return 2
      ;;
  esac
  timeout 120 wineserver -w
}
