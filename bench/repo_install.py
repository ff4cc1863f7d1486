#!/usr/bin/env python3
"""Benchmark: repository-backed installation against dnf doing the same work.

A local package (needsbase) whose dependency (protobase) comes from a
createrepo_c repository, installed in one sandbox, run after run:
  sorvik:  sorvik -mode install -pkgname /root/needsbase.rpm
  dnf:     dnf -y -q --releasever 12 install /root/needsbase.rpm
with the same repositories, each tool's metadata cache warm (filled by an
untimed installation). Between runs both packages are removed with rpm -e
(untimed). After every timed run both must be in the rpm database, and
sorvik's output must show the repository path ("===== deal dependency
=====", over http the download of protobase) and end with "success": an
installation that silently did less would look fast.

Repositories, one row each:
  file        the protobase repository over file://
  http        the same served by python3's http.server on 127.0.0.1
  http+synth  that, plus a synthetic repository of N packages over http
              (bench/synthetic_repo.py), as on a real system

Prints median wall time and peak RSS of each and their ratios.

    bench/repo_install.py [--runs 5] [--synth 20000]
"""

import argparse

from harness import Sandbox, fixtures, http_server, interleaved, timed, write_repo
from synthetic_repo import synthetic_repo

LOCAL = "/root/needsbase.rpm"
INSTALLED_SET = ["needsbase", "protobase"]


def install_once(sb, argv, sorvik_lines):
    """Wall seconds and peak RSS (KiB) of one installation, checked."""
    wall, rss, stdout = timed(sb, argv, quiet=False)
    if "sorvik" in argv[0]:
        lines = stdout.splitlines()
        assert lines[-1] == "success", stdout[-3000:]
        for line in ["===== deal dependency =====", *sorvik_lines]:
            assert line in lines, f"{line!r} missing:\n{stdout[-3000:]}"
    # Both packages really landed in the database.
    sb.rpm("-q", *INSTALLED_SET)
    sb.rpm("-e", *INSTALLED_SET)
    return wall, rss


def measure(sb, tools, runs, sorvik_lines):
    """{tool: (median wall, median RSS)}; runs interleaved, caches warmed first."""
    for argv in tools.values():
        install_once(sb, argv, sorvik_lines)
    return interleaved(tools, runs, lambda name, argv: install_once(sb, argv, sorvik_lines))


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--synth", type=int, default=20000,
                    help="packages of the synthetic repository of the last row")
    args = ap.parse_args()
    packages = fixtures.build_packages()
    synth = synthetic_repo(args.synth)

    print("| repositories | sorvik wall (s) | dnf wall (s) | wall ratio "
          "| sorvik peak RSS (MiB) | dnf peak RSS (MiB) | RSS ratio |")
    print("|---|---|---|---|---|---|---|")
    with Sandbox() as sb:
        sb.add_repo("base", [packages["protobase-1.0-1.noarch.rpm"]])
        sb.copy_in(str(synth), "/srv/repos/synth")
        sb.copy_in(packages["needsbase-1.0-1.noarch.rpm"], LOCAL)
        tools = {
            "sorvik": [sb.sorvik_path(), "-mode", "install", "-pkgname", LOCAL],
            "dnf": ["dnf", "-y", "-q", "--releasever", "12", "install", LOCAL],
        }
        with http_server(sb, "/srv/repos") as url:
            downloaded = ["Downloaded protobase-1.0-1.noarch (6.0 KiB)"]
            rows = [
                ("file", lambda: None, ["Nothing to download"]),
                ("http", lambda: write_repo(sb, "base", f"{url}/base"), downloaded),
                (f"http+synth ({args.synth} packages)",
                 lambda: write_repo(sb, "synth", f"{url}/synth"), downloaded),
            ]
            for label, configure, sorvik_lines in rows:
                configure()
                m = measure(sb, tools, args.runs, sorvik_lines)
                (s_wall, s_rss), (d_wall, d_rss) = m["sorvik"], m["dnf"]
                print(f"| {label} | {s_wall:.3f} | {d_wall:.3f} | {s_wall / d_wall:.2f} | "
                      f"{s_rss / 1024:.1f} | {d_rss / 1024:.1f} | {s_rss / d_rss:.2f} |",
                      flush=True)


if __name__ == "__main__":
    main()
