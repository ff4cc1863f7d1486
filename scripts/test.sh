#!/usr/bin/env bash
# Installs, builds and runs every test: unit tests and the end-to-end tests,
# which run the real binary in throwaway sandboxes (needs root).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
ctest --test-dir build --output-on-failure -j2
