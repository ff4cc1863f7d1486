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
import statistics
import sys
import threading
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "tests" / "e2e"))
from hostile_server import hostile_server  # noqa: E402
from sandbox import Sandbox  # noqa: E402

SPEC = REPO / "tests" / "specs" / "fanout.spec.in"
LOCAL = "/root/fanout.rpm"
RUN_TIMEOUT = 1200
CLEAR_PACKAGES = ("rpm -qa 'fanout*' | xargs -r rpm -e; "
                  "rm -rf /var/cache/sorvik/metadata/*/packages /var/cache/dnf/*/packages")


def build(parts):
    """The fanout package files with `parts` parts, built once into build/bench."""
    out = REPO / "build" / "bench" / f"fanout-{parts}"
    if (out / "fanout-1.0-1.noarch.rpm").exists():
        return out
    spec = SPEC.read_text().replace("%global parts 8", f"%global parts {parts}")
    with Sandbox(base_packages=False) as sb:
        sb.write_file("/srv/fanout.spec", spec)
        sb.run(["rpmbuild", "-bb", "--define", "_topdir /srv/build", "/srv/fanout.spec"],
               check=True)
        listing = sb.run(["find", "/srv/build/RPMS", "-name", "*.rpm"], check=True, text=True)
        out.mkdir(parents=True, exist_ok=True)
        for path in listing.stdout.split():
            (out / Path(path).name).write_bytes(sb.read_file(path))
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
    start = time.perf_counter()
    result = sb.run(["/usr/bin/time", "-f", "%M", "-o", "/tmp/rss", *argv],
                    text=True, timeout=RUN_TIMEOUT)
    wall = time.perf_counter() - start
    assert result.returncode == 0, result.stderr[-2000:]
    if "sorvik" in argv[0]:
        assert result.stdout.splitlines()[-1] == "success", result.stdout[-3000:]
    count = sb.sh("rpm -qa 'fanout*' | wc -l", check=True, text=True).stdout.strip()
    assert int(count) == parts + 1, count
    rss = int(sb.read_file("/tmp/rss").split()[-1])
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
            sb.run(["mkdir", "-p", "/srv/repos/web"], check=True)
            for rpm in built.glob("fanout-part*.rpm"):
                sb.copy_in(str(rpm), f"/srv/repos/web/{rpm.name}")
            sb.run(["createrepo_c", "--quiet", "/srv/repos/web"], check=True)
            sb.copy_in(str(built / "fanout-1.0-1.noarch.rpm"), LOCAL)
            tools = {
                "sorvik": [sb.sorvik_path(), "-mode", "install", "-pkgname", LOCAL],
                "dnf": ["dnf", "-y", "-q", "--releasever", "12", "install", LOCAL],
            }
            # Every file the server sends waits (target "": any path).
            with hostile_server(sb, "/srv/repos", f"delay={delay}", "") as server:
                drain(server)
                sb.write_file("/etc/yum.repos.d/web.repo",
                              f"[web]\nname=web\nbaseurl={server.url}/web\ngpgcheck=0\n")
                for argv in tools.values():  # warm metadata caches
                    install_once(sb, argv, args.parts)
                samples = {name: ([], []) for name in tools}
                for _ in range(args.runs):
                    for name, argv in tools.items():
                        wall, rss = install_once(sb, argv, args.parts)
                        samples[name][0].append(wall)
                        samples[name][1].append(rss)
        s_wall, s_rss = (statistics.median(values) for values in samples["sorvik"])
        d_wall, d_rss = (statistics.median(values) for values in samples["dnf"])
        print(f"| {delay:g} | {s_wall:.2f} | {d_wall:.2f} | {s_wall / d_wall:.2f} | "
              f"{s_rss / 1024:.1f} | {d_rss / 1024:.1f} | {s_rss / d_rss:.2f} |", flush=True)


if __name__ == "__main__":
    main()
