#!/usr/bin/env bash
# Runs one Windows program under 32-bit Wine in a throw-away prefix on its own virtual
# X display, and exits with the program's exit code. Usage: wine-test.sh PROGRAM [ARG]...
# Environment variables reach the program as they are (Wine passes them on); WINEDEBUG
# and KQ_WINEDLLOVERRIDES are read as scripts/wine-env.sh says.
set -u
. "$(dirname "${BASH_SOURCE[0]}")/wine-env.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/kq-wine.XXXXXX")
kq_wine_env "$work"
trap 'kq_cleanup "$work"' EXIT
kq_start_display wine-test
kq_make_prefix unmanaged
wine "$@"
rc=$?
timeout 120 wineserver -w
exit $rc
