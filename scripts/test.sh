#!/usr/bin/env bash
# Runs every test: installs what is missing, builds both trees, then runs the host tests
# and the Windows-side tests (each under Wine in a throw-away prefix) through CTest.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$(nproc)"
ctest --test-dir build --output-on-failure -j"$(nproc)" "$@"
