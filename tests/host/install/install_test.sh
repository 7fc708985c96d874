#!/usr/bin/env bash
# cmake --install into a scratch prefix puts every file in its place, and the installed
# kqpack, with the stub it finds by itself, packs the example product byte for byte as
# the build tree's kqpack does. Usage: install_test.sh BUILD_DIR SOURCE_DIR
. "$(dirname "$0")/common.sh"
build=$1 src=$2
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null || fail "cmake --install failed"

for file in bin/kqpack share/kqsetup/kqstub.exe share/kqsetup/kqpack.exe share/man/man1/kqpack.1 \
            lib/cmake/KQSetup/KQSetupConfig.cmake lib/cmake/KQSetup/KQSetupConfigVersion.cmake \
            lib/cmake/KQSetup/KQSetupFunctions.cmake; do
  [ -f "$prefix/$file" ] || fail "$file is not installed"
done
[ -x "$prefix/bin/kqpack" ] || fail "bin/kqpack is not executable"
cmp -s "$prefix/share/kqsetup/kqstub.exe" "$build/win/kqstub.exe" || fail "the installed stub differs from the built one"

hello="$build/win/examples/hello.exe"
pack_kqhello "$prefix/bin/kqpack" "$work/installed.exe" "$src" "$hello" \
  || fail "the installed kqpack (default stub) failed to pack the example"
pack_kqhello "$build/packer/kqpack" "$work/built.exe" "$src" "$hello" --stub "$build/win/kqstub.exe"
cmp "$work/installed.exe" "$work/built.exe" || fail "installed and built kqpack wrote different installers"
"$prefix/bin/kqpack" verify "$work/installed.exe" | grep -q "^OK: 5 entries; integrity record: .*, matches$" || fail "verify did not pass"

# The prefix can move: the package and the default stub are found relative to kqpack.
mv "$prefix" "$work/moved"
pack_kqhello "$work/moved/bin/kqpack" "$work/moved.exe" "$src" "$hello" || fail "a moved prefix does not pack"
cmp "$work/moved.exe" "$work/built.exe" || fail "the moved kqpack wrote a different installer"
echo "install test: passed"
