#!/usr/bin/env bash
# Silent installs of many small files under Wine, side by side in one prefix and one run:
# our setup and an NSIS installer (makensis, zlib, one section that unpacks the files
# and writes its uninstaller and an Add/Remove Programs entry, as a plain NSIS installer
# does) of the same 1,000 files, then ours with 8,000. Each installer runs RUNS times
# (default 3), in turns, into a directory emptied before each run; the wall-clock time of
# `wine SETUP /S` until it ends is taken, and the medians and their ratios printed,
# beside the goals: ours at most 2x NSIS's time for 1,000 files, and 8,000 files at most
# 10x ours for 1,000. Files: 200 to 1,200 bytes of text, 100 to a folder. Run by hand:
#   bench/many_files_install.sh [BUILD_DIR] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
runs=${2:-3}
kqpack="$build/packer/kqpack"
stub="$build/win/kqstub.exe"
for need in "$kqpack" "$stub"; do
  [ -e "$need" ] || { echo "many_files_install: $need is missing (build $build first)" >&2; exit 1; }
done
command -v makensis >/dev/null || { echo "many_files_install: makensis is missing (scripts/install-deps.sh)" >&2; exit 1; }

. scripts/wine-env.sh
work=$(mktemp -d "${TMPDIR:-/tmp}/kq-many.XXXXXX")
kq_wine_env "$work"
trap 'kq_cleanup "$work"' EXIT
kq_start_display many_files_install
kq_make_prefix unmanaged
drive_c="$WINEPREFIX/drive_c"
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'

make_files() {  # DIR COUNT
  python3 bench/make_small_files.py "$1" "$2"
}

printf 'license\r\n' >"$work/License.txt"
build_ours() {  # COUNT
  printf '[Install]\r\nDefDir=C:\\KQ Bench %s\r\nAppName=KQ Bench %s\r\nVerNum=1.0\r\n' "$1" "$1" >"$work/kq-$1.inf"
  SOURCE_DATE_EPOCH=1700000000 "$kqpack" build --stub "$stub" --license "$work/License.txt" \
    -o "$work/kq-$1.exe" "$work/kq-$1.inf" --dir "$work/files-$1" >/dev/null
}

build_nsis() {  # COUNT
  cat >"$work/nsis-$1.nsi" <<EOF
SetCompressor zlib
Name "NSIS Bench $1"
OutFile "$work/nsis-$1.exe"
InstallDir "C:\\NSIS Bench $1"
RequestExecutionLevel admin
SilentInstall silent
Section
  SetOutPath "\$INSTDIR"
  File /r "$work/files-$1/*"
  WriteUninstaller "\$INSTDIR\\uninstall.exe"
  WriteRegStr HKLM "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\NSIS Bench $1" "DisplayName" "NSIS Bench $1"
  WriteRegStr HKLM "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\NSIS Bench $1" "UninstallString" '"\$INSTDIR\\uninstall.exe"'
SectionEnd
Section "Uninstall"
  RMDir /r "\$INSTDIR"
  DeleteRegKey HKLM "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\NSIS Bench $1"
SectionEnd
EOF
  makensis -V1 "$work/nsis-$1.nsi" >/dev/null
}

# Empties what the last run left, then prints the seconds `wine SETUP /S` took.
timed_install() {  # KIND COUNT
  local name dir
  if [ "$1" = kq ]; then name="KQ Bench $2"; else name="NSIS Bench $2"; fi
  dir="$drive_c/$name"
  rm -rf "$dir" "$drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/$name"
  wine reg delete "$uninstall_key\\$name" /f >/dev/null 2>&1 || true
  timeout 120 wineserver -w
  local start end placed
  start=$(date +%s.%N)
  wine "$work/$1-$2.exe" /S
  end=$(date +%s.%N)
  placed=$(find "$dir" -name 'file*.txt' -type f | wc -l)
  if [ "$placed" -ne "$2" ]; then
    echo "many_files_install: $1-$2.exe placed $placed of $2 files" >&2
    exit 1
  fi
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f\n", b - a }'
}

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

for count in 1000 8000; do make_files "$work/files-$count" "$count"; build_ours "$count"; done
build_nsis 1000
echo "installers: kq-1000.exe $(stat -c %s "$work/kq-1000.exe") bytes, nsis-1000.exe" \
     "$(stat -c %s "$work/nsis-1000.exe") bytes, kq-8000.exe $(stat -c %s "$work/kq-8000.exe") bytes"

ours=() nsis=() ours8=()
for run in $(seq "$runs"); do
  ours+=("$(timed_install kq 1000)")
  nsis+=("$(timed_install nsis 1000)")
  ours8+=("$(timed_install kq 8000)")
  echo "run $run: ours 1000 files ${ours[-1]} s, NSIS 1000 files ${nsis[-1]} s, ours 8000 files ${ours8[-1]} s"
done
m_ours=$(median "${ours[@]}") m_nsis=$(median "${nsis[@]}") m_ours8=$(median "${ours8[@]}")
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f\n", a / b }'; }
r1=$(ratio "$m_ours" "$m_nsis") r8=$(ratio "$m_ours8" "$m_ours")
verdict() { awk -v r="$1" -v g="$2" 'BEGIN { print (r <= g ? "met" : "MISSED") }'; }
echo "medians of $runs runs ($(nproc) processors): ours 1000 files ${m_ours} s, NSIS 1000 files ${m_nsis} s, ours 8000 files ${m_ours8} s"
echo "ours / NSIS, 1000 files: ${r1}x (goal at most 2x: $(verdict "$r1" 2))"
echo "ours 8000 / ours 1000 files: ${r8}x (goal at most 10x: $(verdict "$r8" 10))"
