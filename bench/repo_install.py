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

Interleaved with them, the event channel's cost:
  sorvik -eventfd: the same sorvik run with -eventfd 3 -loglevel debug,
           descriptor 3 a file in the sandbox's /tmp (every event written,
           libdnf's debug records included), started by bash, which execs
           sorvik
  sorvik by bash:  the plain run started the same way, the channel's peer
                   (bash's start is a few per cent of a 40 ms run)

The same pair, again interleaved, also times the report of the local file
with the same repositories (sorvik -mode getMultiInfo -pkgs
/root/needsbase.rpm, its cache warm).

Prints median wall time and peak RSS of each and their ratios, then a
table of sorvik with and without the channel, with the processor time
(user and system, GNU time's %U and %S) too, which a loaded machine
disturbs less than the wall time.

    bench/repo_install.py [--runs 5] [--synth 20000]
"""

import argparse
import json

from harness import Sandbox, fixtures, http_server, interleaved, timed_usage, write_repo
from synthetic_repo import synthetic_repo

LOCAL = "/root/needsbase.rpm"
INSTALLED_SET = ["needsbase", "protobase"]
# The channel's peer, and the channel at its costliest: every log record sent.
PLAIN_SCRIPT = 'exec 3>/tmp/events && exec "$@"'
CHANNEL_SCRIPT = 'exec 3>/tmp/events && exec "$@" -eventfd 3 -loglevel debug'
# Which of the two runs first changes every round; both always follow a run
# of sorvik, never dnf's (whose writes linger).
CHANNEL_PAIR = ("sorvik by bash", "sorvik -eventfd")


def install_once(sb, argv, sorvik_lines):
    """Wall seconds, peak RSS (KiB) and processor seconds (user and system)
    of one installation, checked."""
    wall, cpu, rss, stdout = timed_usage(sb, argv, quiet=False)
    if any("sorvik" in arg for arg in argv):
        lines = stdout.splitlines()
        assert lines[-1] == "success", stdout[-3000:]
        for line in ["===== deal dependency =====", *sorvik_lines]:
            assert line in lines, f"{line!r} missing:\n{stdout[-3000:]}"
    # Both packages really landed in the database.
    sb.rpm("-q", *INSTALLED_SET)
    sb.rpm("-e", *INSTALLED_SET)
    return wall, rss, cpu


def report_once(sb, argv):
    """Wall seconds, peak RSS (KiB) and processor seconds of one report of the
    local file, checked: made with the repositories loaded."""
    wall, cpu, rss, stdout = timed_usage(sb, argv)
    report = json.loads(stdout)
    assert report[0]["dir"] == LOCAL and "isRepoError" not in report[0], stdout[:2000]
    return wall, rss, cpu


def channel_row(label, run, m, events):
    """A row of the channel's table from the medians of the two runs."""
    (events_wall, events_rss, events_cpu), (bash_wall, bash_rss, bash_cpu) = (
        m["sorvik -eventfd"], m["sorvik by bash"])
    return (f"| {run} | {label} | {bash_wall:.3f} | {events_wall:.3f} "
            f"| {events_wall / bash_wall:.2f} | {bash_cpu:.3f} | {events_cpu:.3f} "
            f"| {events_cpu / bash_cpu:.2f} | {events} | {events_rss / bash_rss:.2f} |")


def measure(sb, tools, runs, sorvik_lines):
    """{tool: (median wall, median RSS, median processor time)}; runs
    interleaved, caches warmed first."""
    for argv in tools.values():
        install_once(sb, argv, sorvik_lines)
    return interleaved(tools, runs, lambda name, argv: install_once(sb, argv, sorvik_lines),
                       swapped=CHANNEL_PAIR)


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
        sorvik = [sb.sorvik_path(), "-mode", "install", "-pkgname", LOCAL]
        # In this order run after run, but for CHANNEL_PAIR.
        tools = {
            "dnf": ["dnf", "-y", "-q", "--releasever", "12", "install", LOCAL],
            "sorvik": sorvik,
            "sorvik by bash": ["bash", "-c", PLAIN_SCRIPT, "bash", *sorvik],
            "sorvik -eventfd": ["bash", "-c", CHANNEL_SCRIPT, "bash", *sorvik],
        }
        report = [sb.sorvik_path(), "-mode", "getMultiInfo", "-pkgs", LOCAL]
        reports = {name: ["bash", "-c", script, "bash", *report]
                   for name, script in (("sorvik by bash", PLAIN_SCRIPT),
                                        ("sorvik -eventfd", CHANNEL_SCRIPT))}
        with http_server(sb, "/srv/repos") as url:
            downloaded = ["Downloaded protobase-1.0-1.noarch (6.0 KiB)"]
            rows = [
                ("file", lambda: None, ["Nothing to download"]),
                ("http", lambda: write_repo(sb, "base", f"{url}/base"), downloaded),
                (f"http+synth ({args.synth} packages)",
                 lambda: write_repo(sb, "synth", f"{url}/synth"), downloaded),
            ]
            with_events = []
            for label, configure, sorvik_lines in rows:
                configure()
                m = measure(sb, tools, args.runs, sorvik_lines)
                (s_wall, s_rss, _), (d_wall, d_rss, _) = m["sorvik"], m["dnf"]
                print(f"| {label} | {s_wall:.3f} | {d_wall:.3f} | {s_wall / d_wall:.2f} | "
                      f"{s_rss / 1024:.1f} | {d_rss / 1024:.1f} | {s_rss / d_rss:.2f} |",
                      flush=True)
                sb.run(["bash", "-c", CHANNEL_SCRIPT, "bash", *sorvik], check=True)
                events = len(sb.read_file("/tmp/events").splitlines())
                sb.rpm("-e", *INSTALLED_SET)
                with_events.append(channel_row(label, "install", m, events))
                for argv in reports.values():
                    report_once(sb, argv)  # the caches warm
                m = interleaved(reports, args.runs, lambda name, argv: report_once(sb, argv),
                                swapped=CHANNEL_PAIR)
                events = len(sb.read_file("/tmp/events").splitlines())
                with_events.append(channel_row(label, "getMultiInfo", m, events))
    print()
    print("| run | repositories | sorvik by bash (s) | with -eventfd (s) | wall ratio "
          "| processor, by bash (s) | processor, with -eventfd (s) | processor ratio | events "
          "| RSS ratio |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    print("\n".join(with_events))


if __name__ == "__main__":
    main()
