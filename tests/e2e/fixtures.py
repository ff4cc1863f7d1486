"""Test packages built from tests/specs/*.spec.in.

    packages = build_packages()
    packages["demo-1.0-1.noarch.rpm"]  # -> absolute host path of that .rpm

rpmbuild runs inside a sandbox, never on the host.  The results are cached
in <repo>/build/test-packages/ (or $SORVIK_TEST_PACKAGES), one directory per
spec named after a hash of its content, so a second test run builds nothing
and an edited spec is rebuilt.  A file lock lets parallel test processes
share the cache.

The specs' suffix keeps them apart from sorvik's own packaging/sorvik.spec:
`rpmbuild -ta` on the source tarball wants exactly one *.spec in it.

A spec is built for its BuildArch (or the machine's arch) unless it has a
line "# sandbox-targets: ARCH..." naming the rpmbuild --target values to
build it for.
"""

import fcntl
import hashlib
import os
import re
import shutil
import tempfile
from pathlib import Path

if __package__:
    from .sandbox import REPO_DIR, Sandbox
else:
    from sandbox import REPO_DIR, Sandbox

SPECS_DIR = REPO_DIR / "tests" / "specs"
SPEC_SUFFIX = ".spec.in"

# Package files made by others (from rpm's, rpmlint's and createrepo_c's test
# data), kept beside the repository rather than in it.
THIRD_PARTY_ENV = "SORVIK_FIXTURES"
THIRD_PARTY_DEFAULT = REPO_DIR.parent / "shared" / "fixtures"
THIRD_PARTY_MISSING = ("the third-party package files are not here (packages from rpm's, "
                       "rpmlint's and createrepo_c's test suites: signed with unknown keys, "
                       "damaged, v3 and v6 formats, foreign architectures, Latin-1 text); "
                       "CI runs these tests; to run them here, put the files in "
                       f"{THIRD_PARTY_DEFAULT} or set {THIRD_PARTY_ENV} to their folder")

# Part of every cache key: change it when the build recipe below changes.
RECIPE_VERSION = "1"

_CACHE_ENTRY = re.compile(r"^(.+-[0-9a-f]{16}|\.tmp-.*)$")


def cache_dir():
    return Path(os.environ.get("SORVIK_TEST_PACKAGES") or REPO_DIR / "build" / "test-packages")


def third_party_dir():
    """The folder of third-party package files: $SORVIK_FIXTURES (which must
    then exist), else the default beside the repository; None when neither."""
    named = os.environ.get(THIRD_PARTY_ENV)
    if named:
        return Path(named)
    return THIRD_PARTY_DEFAULT if THIRD_PARTY_DEFAULT.is_dir() else None


def spec_stem(spec):
    """demo.spec.in -> demo"""
    return spec.name[:-len(SPEC_SUFFIX)]


def build_targets(spec_text):
    """The --target values a spec asks for; [None] means rpmbuild's default."""
    match = re.search(r"^#\s*sandbox-targets:(.*)$", spec_text, re.MULTILINE)
    return match.group(1).split() if match else [None]


def build_packages():
    """Build what is missing from the cache; return {rpm file name: host path}."""
    cache = cache_dir()
    cache.mkdir(parents=True, exist_ok=True)
    with open(cache / ".lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)  # released when the file closes

        wanted = {}  # spec -> its cache directory
        for spec in sorted(SPECS_DIR.glob(f"*{SPEC_SUFFIX}")):
            digest = hashlib.sha256(RECIPE_VERSION.encode() + spec.read_bytes()).hexdigest()
            wanted[spec] = cache / f"{spec_stem(spec)}-{digest[:16]}"

        if not wanted:
            raise RuntimeError(f"no spec files in {SPECS_DIR}")
        missing = [spec for spec, out in wanted.items() if not out.is_dir()]
        if missing:
            _build(missing, wanted, cache)
        _remove_stale(cache, set(wanted.values()))

        packages = {}
        for spec, out in wanted.items():
            for rpm in sorted(out.glob("*.rpm")):
                if rpm.name in packages:
                    raise RuntimeError(f"{rpm.name} is built by more than one spec (again by {spec.name})")
                packages[rpm.name] = str(rpm)
        return packages


def build_noarch(sb, name, header_lines, nvr, scriptlets=()):
    """Builds a one-off noarch package inside the sandbox, below /srv/build,
    from a few header lines (Name, Version, Release, Epoch, Provides, ...)
    and any scriptlet lines ("%post", then its commands); its path there."""
    spec = "\n".join([*header_lines, "Summary: one-off", "License: MIT", "BuildArch: noarch",
                      "AutoReqProv: no", "", "%description", "One-off.", "", *scriptlets,
                      "%files", ""])
    sb.write_file(f"/srv/build/{name}.spec", spec)
    sb.run(["rpmbuild", "-bb", "--define", "_topdir /srv/build", f"/srv/build/{name}.spec"],
           check=True)
    return f"/srv/build/RPMS/noarch/{nvr}.noarch.rpm"


def _build(specs, wanted, cache):
    with Sandbox(base_packages=False) as sb:
        for spec in specs:
            topdir = f"/srv/build/{spec_stem(spec)}"
            inside_spec = f"/srv/specs/{spec_stem(spec)}.spec"
            sb.copy_in(str(spec), inside_spec)
            for target in build_targets(spec.read_text()):
                argv = ["rpmbuild", "-bb", "--define", f"_topdir {topdir}"]
                if target:
                    argv += ["--target", target]
                sb.run([*argv, inside_spec], check=True)

            built = sb.run(["find", f"{topdir}/RPMS", "-name", "*.rpm"], check=True, text=True)
            # Fill a temporary directory and rename it into place, so the
            # cache never holds a half-written entry.
            tmp = Path(tempfile.mkdtemp(prefix=".tmp-", dir=cache))
            tmp.chmod(0o755)
            for path in built.stdout.split():
                (tmp / os.path.basename(path)).write_bytes(sb.read_file(path))
            os.rename(tmp, wanted[spec])


def _remove_stale(cache, keep):
    """Drop entries of older spec versions and of interrupted builds."""
    for entry in cache.iterdir():
        if entry.is_dir() and entry not in keep and _CACHE_ENTRY.match(entry.name):
            shutil.rmtree(entry)


if __name__ == "__main__":
    for name, path in sorted(build_packages().items()):
        print(f"{name}\t{path}")
