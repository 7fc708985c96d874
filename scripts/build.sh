#!/usr/bin/env bash
# The main job: installs what is missing, builds kqpack and the stub, packs the example
# product into build/example/example-setup.exe, then installs and uninstalls it end to end
# under Wine with the autopilot, leaving a screenshot of each step in build/screens/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$(nproc)"
bash scripts/run-example.sh build/example/example-setup.exe build/win/tests/win/autopilot.exe
