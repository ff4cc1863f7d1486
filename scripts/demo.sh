#!/usr/bin/env bash
# Installs what is needed, builds sorvik, and shows the package report for a
# few example packages (built by rpmbuild from tests/specs), saying each step
# as it goes and reading the report for a person at the end. Everything runs
# inside a throwaway sandbox: the host's rpm database is never read or
# written.
set -euo pipefail
cd "$(dirname "$0")/.."

step() { printf '\n==> %s\n' "$*"; }

step "Installing what the build needs, then building sorvik into build/ (scripts/build.sh; the first build takes a few minutes)"
bash scripts/build.sh

cd tests/e2e
exec /usr/bin/python3 - <<'PY'
import json
import sys

import fixtures
from sandbox import Sandbox


def step(text):
    print(f"\n==> {text}", flush=True)


step("Building the example packages from tests/specs with rpmbuild "
     "(inside a sandbox; kept in build/test-packages for the next run)")
packages = fixtures.build_packages()
step("Making a throwaway sandbox: this machine's / seen through a private overlay, "
     "with an empty rpm database")
with Sandbox() as sb:
    names = ("demo-1.0-1.noarch.rpm", "needsbase-1.0-1.noarch.rpm",
             "multiarch-1.0-1.x86_64.rpm")
    paths = [f"/srv/examples/{name}" for name in names]
    for name, path in zip(names, paths):
        sb.copy_in(packages[name], path)
    step("Installing multiarch-1.0-1.i686 into the sandbox's rpm database")
    sb.install_packages(packages["multiarch-1.0-1.i686.rpm"])
    paths.append("/srv/examples/missing.rpm")  # names nothing, on purpose
    argv = ["sorvik", "-mode", "rpmreadrpm", "-pkgs", *paths]
    step("Running: " + " ".join(argv))
    result = sb.sorvik(*argv[1:])
    if result.returncode != 0:
        sys.stdout.buffer.write(result.stdout)
        sys.stderr.buffer.write(result.stderr)
        sys.exit(result.returncode)

step("The report: one line of JSON on standard output, as the front end reads it")
sys.stdout.buffer.write(result.stdout)

step("What it says")
report = json.loads(result.stdout)
width = max(len(entry["dir"].rsplit("/", 1)[-1]) for entry in report)
for entry in report:
    file = entry["dir"].rsplit("/", 1)[-1]
    if entry["name"] == "解析失败":
        print(f"  {file:<{width}}  \"解析失败\" means \"parse failed\": not read as a package "
              "(this path names nothing); such entries come last")
        continue
    if entry["installed"] == "True":
        state = f"installed, version {entry['installedVersionRelease']} of that name"
    else:
        state = "not installed"
    print(f"  {file:<{width}}  package {entry['name']} {entry['rpmVersionRelease']} "
          f"for {entry['arch']}: {state}")
print("""
  "installed" asks whether a package of the same name is installed, whatever its
  architecture: multiarch shows "True" because its i686 build was installed above.
  "isRepoError": true marks entries read from the files' headers alone (this mode,
  rpmreadrpm); getMultiInfo reports through the repositories and leaves it out.
  docs/output.md describes every key; docs/package-report.schema.json is its schema.""")
PY
