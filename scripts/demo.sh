#!/usr/bin/env bash
# Installs, builds, and prints the package report for the example packages
# (built by rpmbuild from tests/specs), inside a throwaway sandbox so the
# host's rpm database is never read or written.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh >/dev/null
packages=$(cd tests/e2e && /usr/bin/python3 -c '
import fixtures
p = fixtures.build_packages()
print(" ".join(p[n] for n in ("demo-1.0-1.noarch.rpm", "needsbase-1.0-1.noarch.rpm",
                              "multiarch-1.0-1.x86_64.rpm")))')
# shellcheck disable=SC2086
tests/sandbox/run "$PWD/build/sorvik" -mode rpmreadrpm -pkgs $packages /nonexistent.rpm
