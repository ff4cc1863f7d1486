#!/usr/bin/env bash
# Installs, builds and runs every test: unit tests and the end-to-end tests,
# which run the real binary in throwaway sandboxes (needs root). Ends by
# naming the tests that were skipped, and why.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
status=0
ctest --test-dir build --output-on-failure -j2 || status=$?
echo
/usr/bin/python3 tests/skipped_tests.py build/Testing/Temporary/LastTest.log
exit "$status"
