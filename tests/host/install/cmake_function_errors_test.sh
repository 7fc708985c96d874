#!/usr/bin/env bash
# kqsetup_add_installer() and find_package(KQSetup) refuse bad calls at configure time,
# naming the problem. Usage: cmake_function_errors_test.sh BUILD_DIR
. "$(dirname "$0")/common.sh"
build=$1
printf '[Install]\r\nAppName=Good\r\nDefDir=C:\\Good\r\n' > "$work/setup.inf"
echo "license" > "$work/License.txt"

# expect_refusal NAME MESSAGE CMAKE-LINES: configuring a project of those lines fails with MESSAGE.
expect_refusal() {
  local name=$1 message=$2 body=$3
  local project="$work/$name"
  mkdir -p "$project"
  printf 'cmake_minimum_required(VERSION 3.20)\nproject(Refusal LANGUAGES NONE)\n%s\n' "$body" > "$project/CMakeLists.txt"
  cp "$work/setup.inf" "$work/License.txt" "$project/"
  if cmake -S "$project" -B "$project/build" -DKQSetup_DIR="$build/cmake-package" >"$project/log" 2>&1; then
    fail "$name: configuring succeeded"
  fi
  grep -q -- "$message" "$project/log" || { cat "$project/log" >&2; fail "$name: no \"$message\""; }
}

expect_refusal missing-script "kqsetup_add_installer(setup): SCRIPT is required" \
  'find_package(KQSetup REQUIRED)
kqsetup_add_installer(setup LICENSE License.txt)'
expect_refusal odd-modes "MODES takes pairs of MODE GLOB" \
  'find_package(KQSetup REQUIRED)
kqsetup_add_installer(setup SCRIPT setup.inf LICENSE License.txt MODES 3 "*.ini" 2)'
expect_refusal not-a-directory "DIRECTORIES nowhere:" \
  'find_package(KQSetup REQUIRED)
kqsetup_add_installer(setup SCRIPT setup.inf LICENSE License.txt DIRECTORIES nowhere=App)'
expect_refusal unknown-argument "unknown arguments: COMPRESS" \
  'find_package(KQSetup REQUIRED)
kqsetup_add_installer(setup SCRIPT setup.inf LICENSE License.txt COMPRESS)'
expect_refusal newer-version "compatible with requested version \"2.0\"" \
  'find_package(KQSetup 2.0 REQUIRED)'

# And a good call configures, with the installer target in place.
good="$work/good"
mkdir -p "$good/docs"
cp "$work/setup.inf" "$work/License.txt" "$good/"
echo "x" > "$good/docs/a.txt"
printf 'cmake_minimum_required(VERSION 3.20)\nproject(Good LANGUAGES NONE)\nfind_package(KQSetup 1.0 REQUIRED)\nkqsetup_add_installer(setup SCRIPT setup.inf LICENSE License.txt DIRECTORIES docs)\n' \
  > "$good/CMakeLists.txt"
cmake -S "$good" -B "$good/build" -DKQSetup_DIR="$build/cmake-package" >"$good/log" 2>&1 || { cat "$good/log" >&2; fail "a good call does not configure"; }
cmake --build "$good/build" >"$good/build.log" 2>&1 || { cat "$good/build.log" >&2; fail "a good call does not build"; }
[ -f "$good/build/setup.exe" ] || fail "OUTPUT does not default to NAME.exe in the binary directory"
echo "cmake function errors test: passed"
