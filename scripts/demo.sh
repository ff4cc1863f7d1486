#!/usr/bin/env bash
# Installs, builds, and prints the package report for the example packages
# (built by rpmbuild from tests/specs), inside a throwaway sandbox so the
# host's rpm database is never read or written.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh >/dev/null
cd tests/e2e
exec /usr/bin/python3 - <<'PY'
import sys

import fixtures
from sandbox import Sandbox

packages = fixtures.build_packages()
with Sandbox() as sb:
    paths = []
    for name in ("demo-1.0-1.noarch.rpm", "needsbase-1.0-1.noarch.rpm",
                 "multiarch-1.0-1.x86_64.rpm"):
        paths.append(f"/srv/examples/{name}")
        sb.copy_in(packages[name], paths[-1])
    # One package of the same name installed, and one path that names nothing.
    sb.install_packages(packages["multiarch-1.0-1.i686.rpm"])
    result = sb.sorvik("-mode", "rpmreadrpm", "-pkgs", *paths, "/srv/examples/missing.rpm")
    sys.stdout.buffer.write(result.stdout)
    sys.exit(result.returncode)
PY
