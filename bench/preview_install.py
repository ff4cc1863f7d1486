#!/usr/bin/env python3
"""Benchmark: previewInstall against getMultiInfo on the same file.

A synthetic repository of N packages (bench/synthetic_repo.py, cached in
build/bench/) is served over http://127.0.0.1 inside a sandbox that has
demo 1.0 installed. Side by side, run after run, on demo 2.0's file (an
upgrade of the installed package):
  report:   sorvik -mode getMultiInfo -pkgs FILE
  preview:  sorvik -mode previewInstall -pkgname FILE
Both load the installed packages and the repository; the preview also
resolves the transaction and checks the file's signature. Warm cache: each
mode's first run, untimed, filled /var/cache/sorvik. Every timed run's
output is checked: a preview built without the repositories would be fast and
wrong.

Prints median wall time and peak RSS of each and their ratios.

    bench/preview_install.py [--runs 10] [N ...]      (default N: 20000)
"""

import argparse
import json
import statistics
import sys
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "tests" / "e2e"))
import fixtures  # noqa: E402
from local_processes import http_server  # noqa: E402
from sandbox import Sandbox  # noqa: E402
from synthetic_repo import metadata_size, synthetic_repo  # noqa: E402

INSTALLED = "demo-1.0-1.noarch.rpm"
FILE = "demo-2.0-1.noarch.rpm"
RUN_TIMEOUT = 600


def check_report(stdout):
    report = json.loads(stdout)
    assert len(report) == 1 and "isRepoError" not in report[0], stdout[:2000]


def check_preview(stdout):
    preview = json.loads(stdout)
    assert preview["isRepoError"] is False, stdout[:2000]
    assert [a["action"] for a in preview["actions"]] == ["upgrade"], stdout[:2000]


def timed(sb, argv):
    """Wall seconds and peak RSS (KiB) of argv run inside the sandbox; its stdout."""
    start = time.perf_counter()
    result = sb.run(["/usr/bin/time", "-f", "%M", "-o", "/tmp/rss", *argv],
                    text=True, timeout=RUN_TIMEOUT)
    wall = time.perf_counter() - start
    assert result.returncode == 0 and not result.stderr.strip(), result.stderr[-2000:]
    return wall, int(sb.read_file("/tmp/rss").split()[-1]), result.stdout


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("sizes", nargs="*", type=int, default=[20000])
    ap.add_argument("--runs", type=int, default=10)
    args = ap.parse_args()
    packages = fixtures.build_packages()

    print("| packages | metadata (MiB) | report wall (s) | preview wall (s) | wall ratio "
          "| report peak RSS (MiB) | preview peak RSS (MiB) | RSS ratio |")
    print("|---|---|---|---|---|---|---|---|")
    for n in args.sizes:
        repo = synthetic_repo(n)
        mib = metadata_size(repo) / 2**20
        with Sandbox() as sb:
            sb.copy_in(str(repo), "/srv/repos/synth")
            sb.install_packages(packages[INSTALLED])
            sb.copy_in(packages[FILE], "/root/demo2.rpm")
            tools = {
                "report": ([sb.sorvik_path(), "-mode", "getMultiInfo", "-pkgs", "/root/demo2.rpm"],
                           check_report),
                "preview": ([sb.sorvik_path(), "-mode", "previewInstall", "-pkgname",
                             "/root/demo2.rpm"], check_preview),
            }
            with http_server(sb, "/srv/repos") as url:
                sb.write_file("/etc/yum.repos.d/synth.repo",
                              f"[synth]\nname=synth\nbaseurl={url}/synth\ngpgcheck=0\n")
                samples = {name: ([], []) for name in tools}
                for argv, check in tools.values():
                    check(timed(sb, argv)[2])  # fills the cache
                for _ in range(args.runs):
                    for name, (argv, check) in tools.items():
                        wall, rss, stdout = timed(sb, argv)
                        check(stdout)
                        samples[name][0].append(wall)
                        samples[name][1].append(rss)
            (r_wall, r_rss), (p_wall, p_rss) = (
                (statistics.median(w), statistics.median(r)) for w, r in samples.values())
            print(f"| {n} | {mib:.1f} | {r_wall:.3f} | {p_wall:.3f} | {p_wall / r_wall:.2f} | "
                  f"{r_rss / 1024:.1f} | {p_rss / 1024:.1f} | {p_rss / r_rss:.2f} |", flush=True)


if __name__ == "__main__":
    main()
