# shellcheck shell=bash
# Sourced by the shell tests that run kqpack (after they define fail MESSAGE):
#   run EXPECTED-EXIT COMMAND...   runs COMMAND in the current directory, its output in
#                                  run.out and run.err, and fails unless it ends so.
run() {
  local want="$1"; shift
  set +e; "$@" >run.out 2>run.err; local rc=$?; set -e
  [ "$rc" -eq "$want" ] || { cat run.out run.err >&2; fail "$*: exit code $rc, not $want"; }
}
