#!/usr/bin/env bash
# Installs everything the build and the tests need on a fresh Debian machine:
# the i686 mingw cross compiler, 32-bit Wine, a virtual X display, CMake and the
# Google test and benchmark libraries; clang with libFuzzer for the fuzz harnesses, and
# osslsigncode and openssl for the signing test; lhasa, which bench/ runs (as a
# program only) to compare decoding speeds; ninja, under which the CMake package test
# builds a project as well as under make. Safe to run again; it skips what is there.
set -euo pipefail

need=()
have() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

# python3-yaml and python3-jsonschema: the manifest test checks kqpack's winget manifests
# against the package manager's schemas with them.
packages=(cmake make g++ g++-mingw-w64-i686 mingw-w64-i686-dev binutils-mingw-w64-i686
          wine wine32:i386 wine64 xvfb xauth x11-utils libgtest-dev libgmock-dev googletest
          libbenchmark-dev locales imagemagick
          python3 python3-yaml python3-jsonschema
          clang libclang-rt-dev osslsigncode openssl lhasa ninja-build)
for p in "${packages[@]}"; do have "$p" || need+=("$p"); done
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"

# The double-byte code page tests run Wine under ja_JP.UTF-8: Wine takes code page 932
# from it, and needs the locale itself to name files in UTF-8.
ensure_japanese_locale() {
  locale -a 2>/dev/null | grep -qi '^ja_JP\.utf-\?8$' && return
  $sudo sed -i 's/^# *\(ja_JP\.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  grep -q '^ja_JP.UTF-8 UTF-8' /etc/locale.gen || echo 'ja_JP.UTF-8 UTF-8' | $sudo tee -a /etc/locale.gen >/dev/null
  $sudo locale-gen >/dev/null
  echo "install-deps: generated the ja_JP.UTF-8 locale"
}

if [ ${#need[@]} -eq 0 ]; then
  ensure_japanese_locale
  echo "install-deps: everything is installed"
  exit 0
fi
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $sudo dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${need[@]}"
ensure_japanese_locale
echo "install-deps: installed ${need[*]}"
