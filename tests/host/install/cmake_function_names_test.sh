#!/usr/bin/env bash
# kqsetup_add_installer() with file names that make, ninja, a shell or a CMake list would
# read: ';', '$(VAR)', '$', blanks, '#', '=', '[' and ']', in FILES and below DIRECTORIES.
# The installer holds each file under its own name, the same bytes as kqpack's own command
# line gives, no variable is expanded into the build log, and it is packed again when such a
# file changes, comes or goes, and only then; FILES items that a --files list cannot hold
# are refused at configure time, naming the item. Each case runs on its own and all are
# reported. Usage: cmake_function_names_test.sh BUILD_DIR GENERATOR
. "$(dirname "$0")/common.sh"
build=$1 generator=$2
kqpack="$build/packer/kqpack"
export KQ_SECRET="kq-secret-4b1d93e7"  # make expands $(KQ_SECRET) from the environment

# new_project DIR CALL-ARGUMENTS: a project of one kqsetup_add_installer(setup ...) call.
new_project() {
  mkdir -p "$1/files" "$1/data"
  printf '[Install]\r\nAppName=Names\r\nDefDir=C:\\Names\r\n' > "$1/setup.inf"
  echo "license" > "$1/License.txt"
  printf 'cmake_minimum_required(VERSION 3.20)\nproject(Names LANGUAGES NONE)\nfind_package(KQSetup 1.0 REQUIRED)\nkqsetup_add_installer(setup SCRIPT setup.inf LICENSE License.txt OUTPUT names-setup.exe\n  %s)\n' \
    "$2" > "$1/CMakeLists.txt"
}
configure() {  # configure SOURCE BINARY LOG
  cmake -S "$1" -B "$2" -G "$generator" -DKQSetup_DIR="$build/cmake-package" >"$3" 2>&1
}
# configure_and_build SOURCE BINARY: the build log is $2.log and must not hold the secret.
configure_and_build() {
  configure "$1" "$2" "$2.log" || { cat "$2.log" >&2; fail "configure failed"; }
  rebuild "$2" "first build"
}
rebuild() {  # rebuild BINARY WHAT
  local status=0
  cmake --build "$1" >"$1.log" 2>&1 || status=$?
  ! grep -qF "$KQ_SECRET" "$1.log" || { cat "$1.log" >&2; fail "the build log holds the secret ($2)"; }
  [ "$status" -eq 0 ] || { cat "$1.log" >&2; fail "build failed ($2)"; }
}
# Stored name and copy mode of each payload entry ("NAME|MODE"), names with blanks whole.
payload() {
  "$kqpack" list "$1" | sed -nE '/^ *[0-9]+  /{s/^ *([0-9]+)  (.*[^ ]) +([^ ]+ +){6}([^ ]+)$/\1|\2|\4/;p}' |
    awk -F'|' '$1 >= 2 { print $2 "|" $3 }'
}
expect_payload() {  # expect_payload SETUP EXPECTED-LINES (in any order)
  [ "$(payload "$1" | LC_ALL=C sort)" = "$(LC_ALL=C sort <<<"$2")" ] ||
    fail "payload is"$'\n'"$(payload "$1")"$'\n'"expected"$'\n'"$2"
}

# A ';' in a name below DIRECTORIES: the build finds and packs the file.
semicolon_below_directories() {
  local p="$work/semicolon"
  new_project "$p" "DIRECTORIES data=Data"
  mkdir -p "$p/data/sub;dir"
  echo "a" > "$p/data/semi;colon.txt"
  echo "b" > "$p/data/sub;dir/in;ner.txt"
  configure_and_build "$p" "$p/build"
  expect_payload "$p/build/names-setup.exe" $'Data\\semi;colon.txt|1\nData\\sub;dir\\in;ner.txt|1'
}

# A make variable in a FILES name: make expands none, the entry keeps the literal name.
make_variable_in_files() {
  local p="$work/variable"
  new_project "$p" 'FILES "files/$(KQ_SECRET).txt"'
  echo "a" > "$p/files/\$(KQ_SECRET).txt"
  configure_and_build "$p" "$p/build"
  expect_payload "$p/build/names-setup.exe" '$(KQ_SECRET).txt|1'
}

# Every kind of name at once: the bytes of kqpack's own command line, and packed again when
# such a file changes, comes or goes, and only then.
all_names() {
  local p="$work/names" out="$work/names/build"
  local setup="$out/names-setup.exe"
  # FILES items: SOURCE below files/ | =STORED[:MODE] or nothing | the stored name | its mode.
  local files_table=('$(KQ_SECRET).txt||$(KQ_SECRET).txt|1'
    '$(HOME) #1.txt|=Top/$(HOME) #1.txt:2|Top\$(HOME) #1.txt|2' 'pay$day.txt||pay$day.txt|1'
    'semi;colon.txt||semi;colon.txt|1' 'a[b.txt||a[b.txt|1' 'c]d.txt|=C]D.txt|C]D.txt|1'
    '#hash.txt||#hash.txt|1' 'two  blanks.txt||two  blanks.txt|1')
  # Files below DIRECTORIES data=Data: a literal '%3B', a directory whose name ends with ';',
  # an unmatched '['.
  local data_files=('semi;colon.txt' '$(KQ_SECRET) dir/x.txt' 'sub;dir/in;ner.txt' 'end;/x.txt'
    '[draft.txt' 'lit%3Bsemi.txt' 'sp ace#h=e.txt' 'pay$day/$$.txt')
  local call="FILES" expected="" direct_items=() row source rest stored mode name
  for row in "${files_table[@]}"; do
    IFS='|' read -r source rest stored mode <<<"$row"
    call+=" \"files/$source$rest\""
    expected+="$stored|$mode"$'\n'
    direct_items+=("$p/files/$source$rest")
  done
  new_project "$p" "$call
  DIRECTORIES data=Data"
  for row in "${files_table[@]}"; do printf 'file %s\r\n' "${row%%|*}" > "$p/files/${row%%|*}"; done
  for name in "${data_files[@]}"; do
    mkdir -p "$p/data/$(dirname "$name")"
    printf 'data %s\r\n' "$name" > "$p/data/$name"
    expected+="Data\\${name//\//\\}|1"$'\n'
  done
  configure_and_build "$p" "$out"
  expect_payload "$setup" "${expected%$'\n'}"

  "$kqpack" build --stub "$build/win/kqstub.exe" --license "$p/License.txt" -o "$work/direct.exe" \
    "$p/setup.inf" "${direct_items[@]}" --dir "$p/data=Data" >/dev/null || fail "kqpack's own build failed"
  cmp -s "$setup" "$work/direct.exe" || fail "the installer differs from kqpack's own for the same inputs"

  local before
  stamp() { stat -c %Y.%y "$setup"; }
  before=$(stamp)
  rebuild "$out" "no change"
  [ "$(stamp)" = "$before" ] || fail "the installer was packed again although nothing changed"

  local changes=('data/semi;colon.txt|Data/semi;colon.txt' 'data/end;/x.txt|Data/end;/x.txt'
    'data/[draft.txt|Data/[draft.txt' 'files/$(KQ_SECRET).txt|$(KQ_SECRET).txt'
    'files/semi;colon.txt|semi;colon.txt' 'files/$(HOME) #1.txt|Top/$(HOME) #1.txt') change entry
  for change in "${changes[@]}"; do
    source=${change%%|*} entry=${change#*|}
    echo "changed $source" > "$p/$source"
    rebuild "$out" "changed $source"
    rm -rf "$work/x" && "$kqpack" extract "$setup" "$work/x" >/dev/null
    [ "$(cat "$work/x/$entry")" = "changed $source" ] || fail "a changed $source was not packed again"
    before=$(stamp)
    rebuild "$out" "no change after $source"
    [ "$(stamp)" = "$before" ] || fail "packed again after the change of $source was packed"
  done

  mkdir -p "$p/data/new;dir"
  echo "new" > "$p/data/new;dir/\$(KQ_SECRET);n.txt"
  rebuild "$out" "added file"
  payload "$setup" | grep -qxF 'Data\new;dir\$(KQ_SECRET);n.txt|1' || fail "a file added below DIRECTORIES was not packed"
  rm -r "$p/data/new;dir"
  rebuild "$out" "removed file"
  ! payload "$setup" | grep -qF 'new;dir' || fail "a file removed below DIRECTORIES is still packed"
}

# A project below a directory whose name holds '=', where kqpack would end a --files or
# --dir path: the function names the files from the binary directory instead.
equals_in_project_path() {
  local p="$work/at=sign/p"
  new_project "$p" 'FILES "files/a.txt" DIRECTORIES data=Data'
  echo "a" > "$p/files/a.txt"
  echo "b" > "$p/data/b.txt"
  configure_and_build "$p" "$work/at=sign/build"
  expect_payload "$work/at=sign/build/names-setup.exe" $'a.txt|1\nData\\b.txt|1'
}

# Refused at configure time: PROJECT|BINARY DIR|CALL ARGUMENTS|FILE TO CREATE|MESSAGE.
refusals() {
  local eq="$work/refused=here" refusal dir bin call file message
  local table=("$work/blank|$work/blank/b|FILES \"files/blank.txt \"|files/blank.txt |FILES \"files/blank.txt \" ends with a blank or a tab"
    "$work/break|$work/break/b|FILES \"files/line\\nbreak.txt\"||holds a line break"
    "$work/equals|$work/equals/b|FILES \"files/x=y.txt\"|files/x=y.txt|a file whose name holds '=' can be packed only from DIRECTORIES"
    "$eq/files|$work/outside-files|FILES \"files/a.txt\"|files/a.txt|FILES \"files/a.txt\": the path $eq/files/files/a.txt holds '='"
    "$eq/dirs|$work/outside-dirs|DIRECTORIES data|data/b.txt|DIRECTORIES data: the path $eq/dirs/data holds '='")
  for refusal in "${table[@]}"; do
    IFS='|' read -r dir bin call file message <<<"$refusal"
    new_project "$dir" "$call"
    [ -z "$file" ] || echo "x" > "$dir/$file"
    if configure "$dir" "$bin" "$work/refusal.log"; then fail "configuring $call succeeded"; fi
    # CMake wraps its messages: compare with the lines joined.
    tr '\n' ' ' <"$work/refusal.log" | tr -s ' ' | grep -qF -- "$message" ||
      { cat "$work/refusal.log" >&2; fail "$call: no \"$message\""; }
  done
}

failed=()
for case in semicolon_below_directories make_variable_in_files all_names equals_in_project_path refusals; do
  set +e
  (set -e; "$case")
  status=$?
  set -e
  if [ "$status" -eq 0 ]; then echo "  $case: passed"; else echo "  $case: FAILED"; failed+=("$case"); fi
done
[ "${#failed[@]}" -eq 0 ] || fail "failed ($generator): ${failed[*]}"
echo "cmake function names test ($generator): passed"
