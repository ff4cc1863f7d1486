"""Runs every sorvik mode once under valgrind's memcheck, in one sandbox,
and fails on any definite or indirect leak or memory error that the
suppressions in valgrind.supp do not explain.

    python3 tests/sanitizer/leak_check.py        (scripts/leak-check.sh builds first)

The runs share the sandbox in order, so each finds what it needs: the
installs leave packages for the removal and the reinstallation. Each run's
output must also show that the mode did its work (a run that failed early
would free little and prove little).
"""

import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "e2e"))

import fixtures  # noqa: E402
from local_processes import http_server  # noqa: E402
from sandbox import Sandbox  # noqa: E402

SUPPRESSIONS_INSIDE = "/srv/leak-check/valgrind.supp"
LOG_INSIDE = "/srv/leak-check/memcheck.log"
RUN_TIMEOUT = 600
VALGRIND = [
    "valgrind", "--tool=memcheck", "--leak-check=full",
    "--show-leak-kinds=definite,indirect", "--errors-for-leak-kinds=definite,indirect",
    "--error-exitcode=99", "--num-callers=40", f"--suppressions={SUPPRESSIONS_INSIDE}",
    "--gen-suppressions=all", f"--log-file={LOG_INSIDE}",
]


def main():
    packages = fixtures.build_packages()
    failures = []
    started = time.monotonic()
    with Sandbox() as sb:
        sb.copy_in(str(HERE / "valgrind.supp"), SUPPRESSIONS_INSIDE)
        for name in ("demo-1.0-1.noarch.rpm", "multiarch-1.0-1.x86_64.rpm",
                     "needsbase-1.0-1.noarch.rpm", "hostile-text-1.0-1.noarch.rpm"):
            sb.copy_in(packages[name], f"/root/{name}")
        sb.write_file("/root/truncated.rpm", Path(packages["demo-1.0-1.noarch.rpm"]).read_bytes()[:300])
        sb.add_repo("local", [packages["protobase-1.0-1.noarch.rpm"]])

        def run(label, args, expect):
            t0 = time.monotonic()
            sb.run(["rm", "-f", LOG_INSIDE], check=True)
            result = sb.run([*VALGRIND, sb.sorvik_path(), *args], text=True, timeout=RUN_TIMEOUT)
            log = sb.read_file(LOG_INSIDE).decode("utf-8", "replace")
            took = time.monotonic() - t0
            problems = []
            if "ERROR SUMMARY: " not in log:
                problems.append("memcheck did not finish")
            if result.returncode == 99:
                problems.append("memcheck found errors")
            elif result.returncode not in (0, 2):
                problems.append(f"exit status {result.returncode}")
            if expect not in result.stdout + result.stderr:
                problems.append(f"output lacks {expect!r}")
            if problems:
                failures.append(label)
                print(f"FAIL {label} ({took:.1f}s): {'; '.join(problems)}")
                print(f"--- output\n{result.stdout}{result.stderr}--- memcheck\n{log}")
            else:
                print(f"ok   {label} ({took:.1f}s)")

        rpmreadrpm = ["-mode", "rpmreadrpm", "-pkgs"]
        run("help", ["-h"], "usage:")
        run("version", ["-v"], "sorvik1.2.0")
        run("command-line error", ["-mode", "install"], "error:")
        run("rpminstallrpm", ["-mode", "rpminstallrpm", "-pkgname", "/root/demo-1.0-1.noarch.rpm"],
            "install success")
        run("rpminstallrpm, unreadable file",
            ["-mode", "rpminstallrpm", "-pkgname", "/root/truncated.rpm"], "install failed")
        run("rpmreadrpm", [*rpmreadrpm, "/root/demo-1.0-1.noarch.rpm", "/root/hostile-text-1.0-1.noarch.rpm",
                           "/root/truncated.rpm", "/root", "/nonexistent.rpm"], '"installed": "True"')
        # From 32 files on, the report reads the installed names first.
        run("rpmreadrpm, many files", [*rpmreadrpm, *["/root/multiarch-1.0-1.x86_64.rpm"] * 40], "multiarch")
        run("getMultiInfo", ["-mode", "getMultiInfo", "-pkgs", "/root/needsbase-1.0-1.noarch.rpm",
                             "/root/hostile-text-1.0-1.noarch.rpm", "/root/truncated.rpm"],
            '"name": "needsbase"')
        run("install, dependency from a repository",
            ["-mode", "install", "-pkgname", "/root/needsbase-1.0-1.noarch.rpm"], "success")
        run("install, unreadable file", ["-mode", "install", "-pkgname", "/root/truncated.rpm"], "failed")
        run("install with -isrepoerr true",
            ["-mode", "install", "-pkgname", "/root/multiarch-1.0-1.x86_64.rpm", "-isrepoerr", "true"],
            "install success")
        run("previewInstall", ["-mode", "previewInstall", "-pkgname", "/root/demo-1.0-1.noarch.rpm"],
            '"actions"')
        run("previewUninstall", ["-mode", "previewUninstall", "-pkgname", "demo"], '"requiredBy"')
        run("reinstallPkg", ["-mode", "reinstallPkg", "-pkgname", "/root/demo-1.0-1.noarch.rpm"], "success")
        run("uninstallPkg, by label", ["-mode", "uninstallPkg", "-pkgname", "demo-1.0-1.noarch"],
            "uninstall success")
        # A download over http: librepo's transfer and the progress display.
        sb.run(["rpm", "-e", "needsbase", "protobase"], check=True)
        with http_server(sb, "/srv/repos") as url:
            sb.add_repo("local", [packages["protobase-1.0-1.noarch.rpm"]], baseurl=f"{url}/local")
            run("install, download over http",
                ["-mode", "install", "-pkgname", "/root/needsbase-1.0-1.noarch.rpm"], "success")
        # dnf's configuration: a repository skipped, [main]'s exclusions
        # over the local file, localpkg_gpgcheck, a setting held to a bound.
        sb.run(["rpm", "-e", "needsbase", "protobase"], check=True)
        sb.write_file("/etc/yum.repos.d/gone.repo",
                      "[gone]\nname=gone\nbaseurl=file:///srv/no-such-repo\ngpgcheck=0\n")
        sb.write_file("/etc/dnf/dnf.conf", "[main]\nskip_if_unavailable=True\n"
                      "max_parallel_downloads=10000\nexcludepkgs=demo\n")
        run("install, a repository skipped",
            ["-mode", "install", "-pkgname", "/root/needsbase-1.0-1.noarch.rpm"], "success")
        run("previewInstall, the file excluded",
            ["-mode", "previewInstall", "-pkgname", "/root/demo-1.0-1.noarch.rpm"], '"excluded"')
        # The repository that cannot be loaded no longer skipped: install
        # falls back to rpm, and the configuration still refuses the file.
        sb.write_file("/etc/dnf/dnf.conf", "[main]\nexcludepkgs=demo\n")
        run("install falling back, the file excluded",
            ["-mode", "install", "-pkgname", "/root/demo-1.0-1.noarch.rpm"],
            "is filtered out by exclude filtering")
        sb.write_file("/etc/dnf/dnf.conf", "[main]\nlocalpkg_gpgcheck=1\n")
        run("install falling back, the file's signature required",
            ["-mode", "install", "-pkgname", "/root/demo-1.0-1.noarch.rpm"], "is not signed")
    print(f"leak-check: {len(failures)} failed of the runs above, in {time.monotonic() - started:.0f}s")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
