#!/usr/bin/env bash
# Builds sorvik with AddressSanitizer and UndefinedBehaviorSanitizer in
# build-asan/ and runs the whole test suite there: unit tests and the
# end-to-end tests, which then run build-asan/sorvik (and its libdnf module)
# in their sandboxes. Any sanitizer report fails the run, including one from
# a run whose output no test looks at.
#
#   scripts/test-sanitized.sh [CTEST ARGS...]     e.g. -R header_report
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

# Reports go to files, not standard error: a test that ignores sorvik's
# standard error would hide them. The sandboxes bind the host's /dev, so a
# report written below /dev/shm from inside one is seen here.
reports=/dev/shm/sorvik-sanitizer-$(pwd | sha256sum | cut -c1-12)
rm -rf "$reports"
mkdir -p "$reports"
trap 'rm -rf "$reports"' EXIT

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSORVIK_SANITIZE=ON -DSORVIK_WERROR=ON \
  -DSORVIK_SANITIZER_LOG="$reports/report" >/dev/null
cmake --build build-asan -j"$(nproc)"

status=0
ctest --test-dir build-asan --output-on-failure -j2 "$@" || status=$?
if compgen -G "$reports/report.*" >/dev/null; then
  for report in "$reports"/report.*; do
    echo "=== sanitizer report $(basename "$report")"
    cat "$report"
  done
  echo "test-sanitized: the sanitizers reported the faults above" >&2
  status=1
fi
exit "$status"
