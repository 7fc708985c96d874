#!/usr/bin/env bash
# The manual page names every command and every option that kqpack's help texts name.
# Usage: manual_test.sh KQPACK MANUAL
. "$(dirname "$0")/common.sh"
kqpack=$1 manual=$2
# troff writes '-' as '\-'; compare without the escapes.
sed 's/\\-/-/g; s/\\f[BIRP]//g' "$manual" > "$work/manual.txt"
missing=""
for command in build list verify extract; do
  grep -q "^\.B kqpack $command\|^\.B $command\$" "$work/manual.txt" || missing+=" command:$command"
  for option in $("$kqpack" "$command" --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
    grep -q -- "$option" "$work/manual.txt" || missing+=" $command:$option"
  done
done
[ -z "$missing" ] || fail "kqpack.1 does not describe:$missing"
echo "manual test: passed"
