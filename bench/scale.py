#!/usr/bin/env python3
"""Benchmark: the repository modes on large repositories, beside the fair peer.

Synthetic repositories of N packages (bench/synthetic_repo.py: file lists
whose directories are shared as a distribution's are, /usr/bin, /usr/lib64,
the man and locale folders) are served over http://127.0.0.1 inside a
sandbox with demo 1.0 installed. Each cell is one run of each, side by side:
  report:   sorvik -mode getMultiInfo -pkgs demo-2.0.rpm
  preview:  sorvik -mode previewInstall -pkgname demo-2.0.rpm
  peer:     dnf's Python API doing the report's work (bench/repo_report.py's
            fair peer: fill the package set, add the file, print its facts)
  floor:    bench/resolver_floor.cpp, libsolv alone doing the preview's
            resolving work on the solv caches the preview left: what any
            preview built on libsolv costs at least (warm and changed only)
in three states of the cache:
  cold:    every tool's cache removed before its run (download and parse);
  warm:    each tool's cache filled by an untimed run of it just before
           (sorvik's two modes share one cache, which the cold preview
           emptied after the cold report had filled it);
  changed: warm, but the rpm database changed before each run (a package
           registered or unregistered with rpm --justdb), as after any
           install.
With --file-lists, a second repository (file://) holds needsfile, which
depends on a path that only file lists answer, and protobase, whose file
lists hold it: resolving then loads every repository's file lists.
Every run's output is checked (the report repository-based, the preview an
upgrade without isRepoError, the floor's transaction demo 2.0's). Printed:
wall seconds, processor seconds (user and system, GNU time's %U + %S,
children included) and peak RSS (%M) of each, and the ratios preview/report,
report/peer, preview/peer, floor/peer, preview/floor and peak RSS against the
peer's.

    bench/scale.py [--file-lists] [N ...]      (default N: 20000 100000 200000)
"""

import argparse
import subprocess

from harness import CACHE, REPO, fixtures, synthetic_repo_sandbox, timed_usage
from preview_install import report_and_preview
from repo_report import DNF_REPORT

INSTALLED = "demo-1.0-1.noarch.rpm"
FILE = "demo-2.0-1.noarch.rpm"
TOGGLED = "protobase-1.0-1.noarch.rpm"  # registered and unregistered in turn
NEEDS_FILE_LISTS = "needsfile-1.0-1.noarch.rpm"  # requires a path of protobase's
CLEAR = {"report": "rm -rf /var/cache/sorvik", "preview": "rm -rf /var/cache/sorvik",
         "peer": "rm -rf /var/cache/dnf/*"}


FLOOR_SOURCE = REPO / "bench" / "resolver_floor.cpp"
FLOOR_INSIDE = "/usr/local/libexec/resolver_floor"


def check_peer(stdout):
    assert stdout.split()[0] == "demo", stdout[:2000]


def check_floor(stdout):
    assert "in demo-2.0-1.noarch" in stdout.splitlines(), stdout[:2000]


def build_floor():
    """The resolver's floor, built into build/bench/ when its source is newer."""
    binary = CACHE / "resolver_floor"
    if not binary.exists() or binary.stat().st_mtime < FLOOR_SOURCE.stat().st_mtime:
        CACHE.mkdir(parents=True, exist_ok=True)
        subprocess.run(["c++", "-std=c++20", "-O2", "-o", str(binary), str(FLOOR_SOURCE),
                        "-lsolvext", "-lsolv"], check=True)
    return binary


def toggle_database(sb):
    sb.sh("rpm -q protobase >/dev/null && rpm -e --justdb --nodeps protobase || "
          "rpm -i --justdb --nodeps /root/protobase.rpm", check=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("sizes", nargs="*", type=int, default=[20000, 100000, 200000])
    ap.add_argument("--file-lists", action="store_true",
                    help="add a repository whose package depends on a path only file lists hold")
    args = ap.parse_args()
    packages = fixtures.build_packages()
    floor_binary = build_floor()
    print("| packages | metadata (MiB) | cache | report (s) | preview (s) | peer (s) | floor (s) "
          "| preview/report | report/peer | preview/peer | floor/peer | preview/floor "
          "| report CPU (s) | preview CPU (s) | peer CPU (s) | report RSS (MiB) "
          "| preview RSS (MiB) | peer RSS (MiB) | max RSS/peer |")
    print("|---" * 19 + "|")
    for n in args.sizes:
        files = {"/root/demo2.rpm": packages[FILE], "/root/protobase.rpm": packages[TOGGLED]}
        with synthetic_repo_sandbox(n, [packages[INSTALLED]], files) as (sb, mib):
            sb.write_file("/srv/dnf_report.py", DNF_REPORT)
            sb.copy_in(str(floor_binary), FLOOR_INSIDE)
            if args.file_lists:
                sb.add_repo("paths", [packages[NEEDS_FILE_LISTS], packages[TOGGLED]])
            tools = {
                **report_and_preview(sb, "/root/demo2.rpm"),
                "peer": (["/usr/bin/python3", "/srv/dnf_report.py", "/root/demo2.rpm"],
                         check_peer),
            }
            for cache in ("cold", "warm", "changed"):
                if cache == "warm":
                    for argv, _ in tools.values():
                        timed_usage(sb, argv)
                m = {}
                for name, (argv, check) in tools.items():
                    if cache == "cold":
                        sb.sh(CLEAR[name], check=True)
                    elif cache == "changed":
                        toggle_database(sb)
                    wall, cpu, rss, stdout = timed_usage(sb, argv)
                    check(stdout)
                    m[name] = (wall, cpu, rss / 1024)
                    if name == "preview" and cache != "cold":
                        # On the solv caches this very preview read.
                        wall, _, _, stdout = timed_usage(
                            sb, [FLOOR_INSIDE, "/var/cache/sorvik/solv", "/root/demo2.rpm"])
                        check_floor(stdout)
                        m["floor"] = wall
                (r, rc, rr), (p, pc, pr), (d, dc, dr) = m["report"], m["preview"], m["peer"]
                f = m.get("floor")
                floor = [f"{f:.2f}", f"{f / d:.2f}", f"{p / f:.2f}"] if f else ["–"] * 3
                cells = [n, f"{mib:.0f}", cache, f"{r:.2f}", f"{p:.2f}", f"{d:.2f}", floor[0],
                         f"{p / r:.2f}", f"{r / d:.2f}", f"{p / d:.2f}", *floor[1:],
                         f"{rc:.2f}", f"{pc:.2f}", f"{dc:.2f}", f"{rr:.0f}", f"{pr:.0f}",
                         f"{dr:.0f}", f"{max(rr, pr) / dr:.2f}"]
                print("| " + " | ".join(map(str, cells)) + " |", flush=True)


if __name__ == "__main__":
    main()
