#!/usr/bin/env python3
"""Benchmark: the header-based report against the rpm program doing the same work.

For N small package files (built once by rpmbuild, cached in build/bench/),
inside a sandbox with a tenth of them installed, it times side by side:
  sorvik:  sorvik -mode rpmreadrpm -pkgs FILES...
  peer:    rpm -qp --nosignature --qf '<the report's fields>' FILES...
           followed by rpm -q NAMES... (the installed lookup)
and prints the median wall time and peak RSS of each and their ratios.

    bench/header_report.py [--runs 5] [N ...]      (default N: 100 1000 10000)
"""

import argparse
import json
import statistics
import sys
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "tests" / "e2e"))
from reports import QUERY_FORMAT  # noqa: E402
from sandbox import Sandbox  # noqa: E402

CACHE = REPO / "build" / "bench"


def spec_text(n):
    """One spec whose N subpackages become N package files in one rpmbuild run."""
    lines = ["Name: benchpkg", "Version: 1.0", "Release: 1", "Summary: bench",
             "License: MIT", "BuildArch: noarch", "AutoReqProv: no",
             "%description", "Benchmark package.", "%files"]
    for i in range(n):
        lines += [f"%package -n bench-{n}-{i:05d}",
                  f'Summary: Package {i} of {n}, a "small" one',
                  f"Requires: bench-dep-{i % 50} >= 1.{i % 7}",
                  f"Provides: bench-cap-{i} = 1.0",
                  f"%description -n bench-{n}-{i:05d}",
                  f"Benchmark package {i}.\nIt has two lines.",
                  f"%files -n bench-{n}-{i:05d}"]
    return "\n".join(lines) + "\n"


def build(n):
    out = CACHE / f"n{n}"
    if out.is_dir() and len(list(out.glob("*.rpm"))) == n:
        return sorted(out.glob("*.rpm"))
    out.mkdir(parents=True, exist_ok=True)
    print(f"building {n} package files ...", file=sys.stderr)
    with Sandbox(base_packages=False) as sb:
        sb.write_file("/srv/bench.spec", spec_text(n))
        sb.run(["rpmbuild", "-bb", "--quiet", "--define", "_topdir /srv/build", "/srv/bench.spec"],
               check=True, timeout=3600)
        tar = sb.sh("cd /srv/build/RPMS/noarch && tar -c bench-*.rpm", check=True).stdout
    import io
    import tarfile
    with tarfile.open(fileobj=io.BytesIO(tar)) as t:
        t.extractall(out)
    return sorted(out.glob("*.rpm"))


def peak_rss(sb, argv, runs):
    """Median peak RSS (KiB) of argv, from GNU time inside the sandbox."""
    rss = []
    for _ in range(runs):
        result = sb.run(["/usr/bin/time", "-f", "%M", "-o", "/tmp/rss", *argv], timeout=3600)
        assert result.returncode == 0, result.stderr[-2000:]
        rss.append(int(sb.read_file("/tmp/rss").split()[-1]))
    return statistics.median(rss)


def wall_times(sb, commands, runs):
    """Median wall seconds of each command, timed by hyperfine inside the
    sandbox, so entering the sandbox is not part of what is measured."""
    result = sb.run(["hyperfine", "-N", "--warmup", "2", "--runs", str(runs),
                     "--export-json", "/tmp/times.json", *commands], timeout=3600)
    assert result.returncode == 0, result.stderr[-2000:]
    return [r["median"] for r in json.loads(sb.read_file("/tmp/times.json"))["results"]]


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("sizes", nargs="*", type=int, default=[100, 1000, 10000])
    ap.add_argument("--runs", type=int, default=10)
    args = ap.parse_args()
    sorvik = str(REPO / "build" / "sorvik")

    print("| N | sorvik wall (s) | peer wall (s) | wall ratio | sorvik per file (ms) "
          "| sorvik peak RSS (MiB) | peer peak RSS (MiB) | RSS ratio |")
    print("|---|---|---|---|---|---|---|---|")
    for n in args.sizes:
        files = build(n)
        with Sandbox() as sb:
            sb.copy_in(str(files[0].parent), "/srv/pkgs")
            inside = [f"/srv/pkgs/{f.name}" for f in files]
            sb.rpm("-i", "--nodeps", *inside[::10], timeout=3600)
            # Both started by sh with the file list expanded there (too long
            # for one argument of hyperfine's). The peer: the same facts from
            # rpm -qp, then the installed lookup of every name with rpm -q.
            sb.write_file("/srv/qf", QUERY_FORMAT)
            sb.write_file("/srv/own.sh", f"exec {sorvik} -mode rpmreadrpm -pkgs /srv/pkgs/*.rpm\n")
            sb.write_file("/srv/peer.sh",
                          'rpm -qp --nosignature --qf "$(cat /srv/qf)" /srv/pkgs/*.rpm\n'
                          'rpm -q $(ls /srv/pkgs | sed "s|-1.0-1.noarch.rpm||")\n'
                          "exit 0  # rpm -q fails for names that are not installed\n")
            own, peer = ["sh", "/srv/own.sh"], ["sh", "/srv/peer.sh"]
            # Both really did the work: every file read, every tenth installed.
            installed = len(inside[::10])
            peer_out = sb.run(peer, timeout=3600).stdout.decode("utf-8", "replace")
            assert peer_out.count("\x1f") == 8 * n, "the peer did not read every file"
            assert n - peer_out.count("is not installed") == installed
            assert sb.run(own, timeout=3600).stdout.count(b'"installed": "True"') == installed

            s_wall, p_wall = wall_times(sb, [" ".join(own), " ".join(peer)], args.runs)
            s_rss, p_rss = peak_rss(sb, own, 3), peak_rss(sb, peer, 3)
        print(f"| {n} | {s_wall:.3f} | {p_wall:.3f} | {s_wall / p_wall:.2f} | "
              f"{1000 * s_wall / n:.3f} | {s_rss / 1024:.1f} | {p_rss / 1024:.1f} | "
              f"{s_rss / p_rss:.2f} |", flush=True)


if __name__ == "__main__":
    main()
