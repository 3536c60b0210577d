#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)
# The preset "ci" (CMakePresets.json): the test build leaves out debug
# information, a good share of the compile time that the tests never use
# (the sanitized trees keep line tables for their reports).
cmake --preset ci
cmake --build --preset ci -j"$jobs"
ctest --preset ci -j"$jobs"
