#!/usr/bin/env bash
# Installers for one user: kqpack build --scope user (or the script's [Install]
# Scope=user) writes the stub with its manifest's level rewritten to asInvoker in place,
# every other byte of the stub as for the machine; the script gets Scope=user and, when
# it gives none, DefDir=%LocalAppData%\Programs\<AppName>; list names the scope; verify,
# signing and the signed file's verification work as for a machine-wide installer. Bad
# scopes and a script that disagrees with --scope are refused, and nothing is written.
# Usage: scope_test.sh KQPACK WORK-DIR
set -euo pipefail
kqpack="$1" work="$2"
fail() { echo "scope_test: $*" >&2; exit 1; }
. "$(dirname "${BASH_SOURCE[0]}")/../expect_exit.sh"
rm -rf "$work"
mkdir -p "$work"
cd "$work"
export SOURCE_DATE_EPOCH=1700000000

script() {  # FILE LINES... : an [Install] section of these lines
  local file="$1"; shift
  { printf '[Install]\r\nAppName=KQ Mine\r\nVerNum=2.0\r\n'; for line in "$@"; do printf '%s\r\n' "$line"; done; } >"$file"
}
printf 'You may use this program.\r\n' >license.txt
printf 'program\r\n' >app.exe
level_user='level="asInvoker"           '
level_machine='level="requireAdministrator"'

# Machine-wide: the stub's level as it is.
script machine.inf 'DefDir=%ProgramFiles%\KQ Mine'
run 0 "$kqpack" build machine.inf --license license.txt -o machine.exe app.exe
run 0 "$kqpack" list machine.exe
grep -q '^Scope: machine' run.out || fail "list of machine.exe: no 'Scope: machine' line"
[ "$(grep -c -a -F "$level_machine" machine.exe)" -eq 1 ] || fail "machine.exe: the manifest's level changed"

# For one user, by the option and by the script: the same bytes either way.
script user.inf
script user-key.inf 'Scope=user'
run 0 "$kqpack" build user.inf --scope user --license license.txt -o user.exe app.exe
run 0 "$kqpack" build user-key.inf --license license.txt -o user-key.exe app.exe
run 0 "$kqpack" list user.exe
grep -q '^Scope: user' run.out || fail "list of user.exe: no 'Scope: user' line"
grep -q 'into %LocalAppData%\\Programs\\KQ Mine' run.out || fail "user.exe: no DefDir below %LocalAppData%\\Programs"
grep -a -q -F "$level_user" user.exe || fail "user.exe: the manifest does not ask for asInvoker"
! grep -a -q -F "$level_machine" user.exe || fail "user.exe: the manifest still asks for requireAdministrator"
run 0 "$kqpack" extract user.exe out
grep -q $'^Scope=user\r$' out/user.inf || fail "user.exe: the stored script has no Scope=user"
cmp -s <(head -c 38400 user.exe | tail -c +1025) <(head -c 38400 user-key.exe | tail -c +1025) ||
  fail "the option and the script's key give different stubs"

# The stub differs from the machine-wide one in the level's bytes only.
script user-dir.inf 'DefDir=%ProgramFiles%\KQ Mine'
run 0 "$kqpack" build user-dir.inf --scope user --license license.txt -o user-dir.exe app.exe
machine_at=$(grep -a -b -o -m1 -F "$level_machine" machine.exe | cut -d: -f1)
changed=$( (cmp -l <(head -c 38400 machine.exe) <(head -c 38400 user-dir.exe) || true) | awk '{print $1 - 1}')
[ -n "$changed" ] || fail "the per-user stub is the machine-wide one"
for offset in $changed; do
  if [ "$offset" -lt "$machine_at" ] || [ "$offset" -ge $((machine_at + ${#level_machine})) ]; then
    # The integrity record (0x3C0 to 0x3FF) differs with the archive, which holds Scope=user.
    [ "$offset" -ge 960 ] && [ "$offset" -lt 1024 ] || fail "the per-user stub differs at byte $offset, outside the level"
  fi
done

# Verified, signed and verified again as a machine-wide installer is.
run 0 "$kqpack" verify user.exe
if command -v osslsigncode >/dev/null; then
  openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 2 \
    -subj "/CN=KQSetup throw-away test signer" >/dev/null 2>&1 || fail "openssl could not make a certificate"
  run 0 osslsigncode sign -certs cert.pem -key key.pem -n "KQ Mine" -in user.exe -out signed.exe
  run 0 osslsigncode verify -CAfile cert.pem -in signed.exe
  run 0 "$kqpack" verify signed.exe
  run 0 "$kqpack" list signed.exe
  grep -q '^Scope: user' run.out || fail "list of signed.exe: no 'Scope: user' line"
else
  fail "osslsigncode is missing (scripts/install-deps.sh installs it)"
fi

# Refused, nothing written: code, what the message holds.
script disagree.inf 'Scope=machine' 'DefDir=C:\KQ'
script odd.inf 'Scope=everyone' 'DefDir=C:\KQ'
while IFS='|' read -r code message args; do
  rm -f refused.exe
  # shellcheck disable=SC2086
  run "$code" "$kqpack" build $args --license license.txt -o refused.exe app.exe
  grep -q -F -- "$message" run.err || { cat run.err >&2; fail "$args: the message does not say '$message'"; }
  [ ! -e refused.exe ] || fail "$args: refused.exe was written"
done <<'ROWS'
1|[Install] Scope=machine but --scope user|disagree.inf --scope user
1|the scope is machine or user, not 'everyone'|odd.inf
2|--scope takes machine or user, not 'all'|machine.inf --scope all
2|option '--scope=' needs a non-empty value|machine.inf --scope=
ROWS
echo "scope_test: all checks passed"
