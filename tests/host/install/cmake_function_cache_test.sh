#!/usr/bin/env bash
# kqsetup_add_installer() packs with a stream cache in the build tree: the first build
# encodes every entry, a build after one file changed takes the others from the cache and
# writes the installer a build without the cache writes; NO_CACHE and KQSETUP_CACHE=OFF
# pack without it, CACHE_DIR moves it, FAST packs at the fast level.
# Usage: cmake_function_cache_test.sh BUILD_DIR
. "$(dirname "$0")/common.sh"
build=$1
kqpack="$build/packer/kqpack"
project="$work/project"
mkdir -p "$project/docs"
printf '[Install]\r\nAppName=Cached\r\nDefDir=C:\\Cached\r\n' > "$project/setup.inf"
printf 'license\r\n' > "$project/License.txt"
for i in 1 2 3 4; do seq 1 $((i * 3000)) | sed "s/^/line $i: /" > "$project/docs/part$i.txt"; done
cat > "$project/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.20)
project(Cached LANGUAGES NONE)
find_package(KQSetup 1.0 REQUIRED)
kqsetup_add_installer(cached SCRIPT setup.inf LICENSE License.txt DIRECTORIES docs)
kqsetup_add_installer(uncached SCRIPT setup.inf LICENSE License.txt DIRECTORIES docs NO_CACHE)
kqsetup_add_installer(moved SCRIPT setup.inf LICENSE License.txt DIRECTORIES docs CACHE_DIR moved-cache)
kqsetup_add_installer(fast SCRIPT setup.inf LICENSE License.txt DIRECTORIES docs FAST NO_CACHE)
EOF
out="$work/build"
configure() {
  cmake -S "$project" -B "$out" -DKQSetup_DIR="$build/cmake-package" "$@" >"$work/configure.log" 2>&1 \
    || { cat "$work/configure.log" >&2; fail "configure failed"; }
}
build_target() {  # build_target TARGET: builds it, prints what kqpack said of the cache
  cmake --build "$out" --target "$1" >"$work/build.log" 2>&1 || { cat "$work/build.log" >&2; fail "building $1 failed"; }
  grep -o 'stream cache .*' "$work/build.log" || true
}
entries() { find "$1" -name '*.kqs' | wc -l; }

configure
said=$(build_target cached)
cache="$out/kqsetup-stream-cache"
[ -d "$cache" ] || fail "no stream cache in the build tree"
[ "$(entries "$cache")" = 6 ] || fail "the cache holds $(entries "$cache") entries, not the script's, the license's and 4 files'"
echo "$said" | grep -q ": 0 streams taken from it, 6 encoded and kept" || fail "the first build said: $said"

# The same size, so that the generated EstimatedSize, and so the script, stays the same.
sed -i 's/line 3:/LINE 3:/' "$project/docs/part3.txt"
said=$(build_target cached)
echo "$said" | grep -q ": 5 streams taken from it, 1 encoded and kept" || fail "the build after one change said: $said"
said=$(build_target uncached)
[ -z "$said" ] || fail "NO_CACHE still used a cache: $said"
cmp "$out/cached.exe" "$out/uncached.exe" || fail "the cached installer differs from the uncached one"

said=$(build_target moved)
[ "$(entries "$out/moved-cache")" = 6 ] || fail "CACHE_DIR was not used: $said"
build_target fast >/dev/null
cmp -s "$out/fast.exe" "$out/uncached.exe" && fail "FAST packed the default level's streams"
"$kqpack" verify "$out/fast.exe" | grep -q '^OK: 6 entries' || fail "the FAST installer does not verify"

# KQSETUP_CACHE=OFF: no installer uses a cache.
rm -rf "$cache"
configure -DKQSETUP_CACHE=OFF
said=$(build_target cached)
[ -z "$said" ] && [ ! -d "$cache" ] || fail "KQSETUP_CACHE=OFF still used a cache: $said"
echo "cmake function cache test: passed"
