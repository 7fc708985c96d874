#!/usr/bin/env bash
# CPack makes a .deb and a .tar.gz holding kqpack, the stub, the CMake package and the
# manual page; kqpack unpacked from either packs the example product.
# Usage: cpack_test.sh BUILD_DIR SOURCE_DIR
. "$(dirname "$0")/common.sh"
build=$1 src=$2
(cd "$work" && cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1) \
  || { cat "$work/cpack.log" >&2; fail "cpack failed"; }
deb=$(ls "$work"/out/*.deb 2>/dev/null | head -n1)
tgz=$(ls "$work"/out/*.tar.gz 2>/dev/null | head -n1)
[ -n "$deb" ] || fail "no .deb was made"
[ -n "$tgz" ] || fail "no .tar.gz was made"

wanted="bin/kqpack share/kqsetup/kqstub.exe share/kqsetup/kqpack.exe share/man/man1/kqpack.1
        lib/cmake/KQSetup/KQSetupConfig.cmake lib/cmake/KQSetup/KQSetupFunctions.cmake"
dpkg-deb -c "$deb" > "$work/deb.list"
tar -tzf "$tgz" > "$work/tgz.list"
for file in $wanted; do
  grep -q "\./usr/$file\$" "$work/deb.list" || fail "the .deb lacks usr/$file"
  grep -q "/$file\$" "$work/tgz.list" || fail "the .tar.gz lacks $file"
done
dpkg-deb -f "$deb" Package | grep -qx kqsetup || fail "the .deb's package is not named kqsetup"

hello="$build/win/examples/hello.exe"
pack_kqhello "$build/packer/kqpack" "$work/built.exe" "$src" "$hello" --stub "$build/win/kqstub.exe"
dpkg-deb -x "$deb" "$work/deb-root"
pack_kqhello "$work/deb-root/usr/bin/kqpack" "$work/deb.exe" "$src" "$hello" || fail "kqpack from the .deb does not pack"
cmp "$work/deb.exe" "$work/built.exe" || fail "kqpack from the .deb wrote a different installer"
mkdir "$work/tgz-root"
tar -xzf "$tgz" -C "$work/tgz-root"
pack_kqhello "$(ls "$work"/tgz-root/*/bin/kqpack)" "$work/tgz.exe" "$src" "$hello" || fail "kqpack from the .tar.gz does not pack"
cmp "$work/tgz.exe" "$work/built.exe" || fail "kqpack from the .tar.gz wrote a different installer"
echo "cpack test: passed"
