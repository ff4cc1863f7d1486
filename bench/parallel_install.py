#!/usr/bin/env python3
"""Benchmark: an install that fetches many package files, beside dnf, over a
local server with and without a delay on every request.

A local package (fanout) needs N small packages (fanout-part1..N, built by
rpmbuild from tests/specs/fanout.spec.in with N parts) from a createrepo_c
repository served inside a sandbox by tests/e2e/hostile_server.py, which
holds every answer back by the given delay, as a distant server's round trip
would. Run after run, in one sandbox:
  sorvik:  sorvik -mode install -pkgname /root/fanout.rpm
  dnf:     dnf -y -q --releasever 12 install /root/fanout.rpm
each tool's metadata cache warm (an untimed installation first); between
runs every fanout package is erased and any kept package file removed
(untimed). After every timed run all N+1 packages must be installed and
sorvik's output must end with "success".

Prints median wall time and peak RSS of each and their ratios, one row per
delay.

    bench/parallel_install.py [--runs 3] [--parts 300] [--delays 0,0.05]
"""

import argparse
import threading

from harness import CACHE, REPO, Sandbox, build_rpms, interleaved, timed, write_repo
from hostile_server import hostile_server

SPEC = REPO / "tests" / "specs" / "fanout.spec.in"
LOCAL = "/root/fanout.rpm"
RUN_TIMEOUT = 1200
CLEAR_PACKAGES = ("rpm -qa 'fanout*' | xargs -r rpm -e; "
                  "rm -rf /var/cache/sorvik/metadata/*/packages /var/cache/dnf/*/packages")


def build(parts):
    """The fanout package files with `parts` parts, built once into build/bench."""
    out = CACHE / f"fanout-{parts}"
    if not (out / "fanout-1.0-1.noarch.rpm").exists():
        build_rpms(SPEC.read_text().replace("%global parts 8", f"%global parts {parts}"), out)
    return out


def drain(server):
    """Reads the server's events as they come, so that its output never fills."""
    def read():
        try:
            while server.next_event(3600):  # "" once the server has stopped
                pass
        except (OSError, ValueError):
            pass  # its output already closed
    threading.Thread(target=read, daemon=True).start()


def install_once(sb, argv, parts):
    """Wall seconds and peak RSS (KiB) of one installation, checked."""
    wall, rss, stdout = timed(sb, argv, quiet=False, timeout=RUN_TIMEOUT)
    if "sorvik" in argv[0]:
        assert stdout.splitlines()[-1] == "success", stdout[-3000:]
    count = sb.sh("rpm -qa 'fanout*' | wc -l", check=True, text=True).stdout.strip()
    assert int(count) == parts + 1, count
    sb.sh(CLEAR_PACKAGES, check=True)
    return wall, rss


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--parts", type=int, default=300)
    ap.add_argument("--delays", default="0,0.05", help="seconds per request, comma-separated")
    args = ap.parse_args()
    built = build(args.parts)

    print("| delay per request (s) | sorvik wall (s) | dnf wall (s) | wall ratio "
          "| sorvik peak RSS (MiB) | dnf peak RSS (MiB) | RSS ratio |")
    print("|---|---|---|---|---|---|---|")
    for delay in (float(d) for d in args.delays.split(",")):
        with Sandbox() as sb:
            sb.add_repo("web", [str(rpm) for rpm in built.glob("fanout-part*.rpm")])
            sb.copy_in(str(built / "fanout-1.0-1.noarch.rpm"), LOCAL)
            tools = {
                "sorvik": [sb.sorvik_path(), "-mode", "install", "-pkgname", LOCAL],
                "dnf": ["dnf", "-y", "-q", "--releasever", "12", "install", LOCAL],
            }
            # Every file the server sends waits (target "": any path).
            with hostile_server(sb, "/srv/repos", f"delay={delay}", "") as server:
                drain(server)
                write_repo(sb, "web", f"{server.url}/web")
                for argv in tools.values():  # warm metadata caches
                    install_once(sb, argv, args.parts)
                m = interleaved(tools, args.runs,
                                lambda name, argv: install_once(sb, argv, args.parts))
        (s_wall, s_rss), (d_wall, d_rss) = m["sorvik"], m["dnf"]
        print(f"| {delay:g} | {s_wall:.2f} | {d_wall:.2f} | {s_wall / d_wall:.2f} | "
              f"{s_rss / 1024:.1f} | {d_rss / 1024:.1f} | {s_rss / d_rss:.2f} |", flush=True)


if __name__ == "__main__":
    main()
