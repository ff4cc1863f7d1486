#!/usr/bin/env bash
# Runs every mode of build/sorvik once under valgrind's memcheck inside a
# sandbox (tests/sanitizer/leak_check.py); fails on any definite or indirect
# leak or memory error not explained in tests/sanitizer/valgrind.supp.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh >/dev/null
exec /usr/bin/python3 tests/sanitizer/leak_check.py
