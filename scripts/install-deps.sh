#!/usr/bin/env bash
# Installs everything the build and the tests need on a fresh Debian machine:
# the i686 mingw cross compiler, 32-bit Wine and wine64 (the 64-bit prefix tests and
# their 64-bit Wine programs), a virtual X display, CMake and the
# Google test and benchmark libraries; clang with libFuzzer for the fuzz harnesses, and
# osslsigncode and openssl for the signing test; lhasa, which bench/ runs (as a
# program only) to compare decoding speeds; ninja, under which the CMake package test
# builds a project as well as under make; nsis, whose makensis builds the installer the
# bench compares ours with; and the locales the code page tests run Wine under. Safe to
# run again; it skips what is there.
set -euo pipefail

need=()
have() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

# python3-yaml and python3-jsonschema: the manifest test checks kqpack's winget manifests
# against the package manager's schemas with them.
packages=(cmake make g++ g++-mingw-w64-i686 mingw-w64-i686-dev binutils-mingw-w64-i686
          wine wine32:i386 wine64 xvfb xauth x11-utils libgtest-dev libgmock-dev googletest
          libbenchmark-dev locales imagemagick
          python3 python3-yaml python3-jsonschema
          clang libclang-rt-dev osslsigncode openssl lhasa ninja-build nsis)
for p in "${packages[@]}"; do have "$p" || need+=("$p"); done
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"

# The code page tests run Wine under these locales: Wine takes the ANSI code page from
# the locale (en_US 1252, pl_PL 1250, ja_JP 932), and needs the locale itself to name
# files in UTF-8 (KQ_WINE_LOCALE in scripts/wine-env.sh).
wine_locales=(en_US ja_JP pl_PL)
ensure_locales() {
  local name missing=()
  for name in "${wine_locales[@]}"; do
    locale -a 2>/dev/null | grep -qi "^$name\.utf-\?8\$" || missing+=("$name")
  done
  [ ${#missing[@]} -eq 0 ] && return
  for name in "${missing[@]}"; do
    $sudo sed -i "s/^# *\($name\.UTF-8 UTF-8\)/\1/" /etc/locale.gen
    grep -q "^$name.UTF-8 UTF-8" /etc/locale.gen || echo "$name.UTF-8 UTF-8" | $sudo tee -a /etc/locale.gen >/dev/null
  done
  $sudo locale-gen >/dev/null
  echo "install-deps: generated the locales ${missing[*]/%/.UTF-8}"
}

if [ ${#need[@]} -eq 0 ]; then
  ensure_locales
  echo "install-deps: everything is installed"
  exit 0
fi
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $sudo dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${need[@]}"
ensure_locales
echo "install-deps: installed ${need[*]}"
