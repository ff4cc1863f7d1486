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

from harness import fixtures, interleaved, run_checked, synthetic_repo_sandbox

INSTALLED = "demo-1.0-1.noarch.rpm"
FILE = "demo-2.0-1.noarch.rpm"


def check_report(stdout):
    report = json.loads(stdout)
    assert len(report) == 1 and "isRepoError" not in report[0], stdout[:2000]


def check_preview(stdout):
    preview = json.loads(stdout)
    assert preview["isRepoError"] is False, stdout[:2000]
    assert [a["action"] for a in preview["actions"]] == ["upgrade"], stdout[:2000]


def report_and_preview(sb, path):
    """The two modes on the file at `path`, each with the check of its output."""
    return {
        "report": ([sb.sorvik_path(), "-mode", "getMultiInfo", "-pkgs", path], check_report),
        "preview": ([sb.sorvik_path(), "-mode", "previewInstall", "-pkgname", path],
                    check_preview),
    }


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
        with synthetic_repo_sandbox(n, [packages[INSTALLED]],
                                    {"/root/demo2.rpm": packages[FILE]}) as (sb, mib):
            tools = report_and_preview(sb, "/root/demo2.rpm")
            for argv, check in tools.values():
                run_checked(sb, argv, check)  # fills the cache
            m = interleaved(tools, args.runs, lambda name, tool: run_checked(sb, *tool))
        (r_wall, r_rss), (p_wall, p_rss) = m["report"], m["preview"]
        print(f"| {n} | {mib:.1f} | {r_wall:.3f} | {p_wall:.3f} | {p_wall / r_wall:.2f} | "
              f"{r_rss / 1024:.1f} | {p_rss / 1024:.1f} | {p_rss / r_rss:.2f} |", flush=True)


if __name__ == "__main__":
    main()
