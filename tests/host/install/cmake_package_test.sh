#!/usr/bin/env bash
# The example CMake project (examples/kqnotes) configures and builds against KQSetup's
# CMake package, from an installed copy (installed) or from the build tree (build-tree);
# the installer holds what the project names, with generated copy modes, and is packed
# again when an input changes and only then.
# Usage: cmake_package_test.sh installed|build-tree BUILD_DIR SOURCE_DIR
. "$(dirname "$0")/common.sh"
mode=$1 build=$2 src=$3
unset SOURCE_DATE_EPOCH  # each build's own times: a repacked installer must differ

case "$mode" in
  installed)
    cmake --install "$build" --prefix "$work/prefix" >/dev/null || fail "cmake --install failed"
    kqpack="$work/prefix/bin/kqpack"
    find_args=(-DCMAKE_PREFIX_PATH="$work/prefix") ;;
  build-tree)
    kqpack="$build/packer/kqpack"
    find_args=(-DKQSetup_DIR="$build/cmake-package") ;;
  *) fail "unknown mode $mode" ;;
esac

project="$work/kqnotes"
cp -r "$src/examples/kqnotes" "$project"
out="$work/notes-build"
cmake -S "$project" -B "$out" -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-i686.cmake" "${find_args[@]}" \
  >"$work/configure.log" 2>&1 || { cat "$work/configure.log" >&2; fail "configure failed"; }
build_project() {
  cmake --build "$out" >"$work/build.log" 2>&1 || { cat "$work/build.log" >&2; fail "build failed ($1)"; }
}
build_project "first build"
setup="$out/notes-setup.exe"
[ -f "$setup" ] || fail "no notes-setup.exe after the build"
"$kqpack" verify "$setup" | grep -q "^OK: 6 entries; integrity record: .*, matches$" || fail "verify did not pass"

# Name and mode of each payload entry, in archive order.
payload() { "$kqpack" list "$setup" | awk 'NR > 1 && NF == 0 { exit } NR > 1 && $1 >= 2 { print $2, $NF }'; }
expected=$'notes.exe 1\nDocs\\guide\\usage.txt 1\nDocs\\readme.txt 1\nnotes.ini 3'
[ "$(payload)" = "$expected" ] || fail "payload is"$'\n'"$(payload)"$'\n'"expected"$'\n'"$expected"
"$kqpack" extract "$setup" "$work/x1" >/dev/null
grep -q $'^FileNum=4\r$' "$work/x1/setup.inf" || fail "the stored script has no generated FileNum=4"
grep -q $'^filed=3\r$' "$work/x1/setup.inf" || fail "the stored script has no generated filed=3"

stamp() { stat -c %Y.%y "$setup"; }
before=$(stamp)
build_project "no change"
[ "$(stamp)" = "$before" ] || fail "the installer was packed again although nothing changed"

printf 'Changed read-me\r\n' > "$project/docs/readme.txt"
build_project "changed file"
"$kqpack" extract "$setup" "$work/x2" >/dev/null
grep -q "Changed read-me" "$work/x2/Docs/readme.txt" || fail "a changed file below DIRECTORIES was not packed again"

printf 'new\r\n' > "$project/docs/new.txt"
build_project "added file"
payload | grep -qx 'Docs\\new.txt 1' || fail "a file added below DIRECTORIES was not packed"

rm "$project/docs/new.txt"
build_project "removed file"
payload | grep -q 'new.txt' && fail "a file removed below DIRECTORIES is still packed"

sed -i 's/^AppName=KQ Notes/AppName=KQ Notes Two/' "$project/setup.inf"
build_project "changed script"
"$kqpack" extract "$setup" "$work/x3" >/dev/null
grep -q "^AppName=KQ Notes Two" "$work/x3/setup.inf" || fail "a changed SCRIPT was not packed again"

sed -i 's/KQ Notes is installed./KQ Notes is ready./' "$project/src/notes.c"
build_project "changed program"
"$kqpack" extract "$setup" "$work/x4" >/dev/null
grep -q "KQ Notes is ready." "$work/x4/notes.exe" || fail "a rebuilt target named in FILES was not packed again"
echo "cmake package test ($mode): passed"
