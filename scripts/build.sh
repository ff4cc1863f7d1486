#!/usr/bin/env bash
# Installs what the build needs and builds build/sorvik (and the tests): a
# developer build, in which a compiler warning fails the build.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSORVIK_WERROR=ON >/dev/null
cmake --build build -j"$(nproc)"
