#!/usr/bin/env python3
"""Benchmark: the header-based report against the rpm program doing the same work.

For N package files of a given shape (built once by rpmbuild, cached in
build/bench/), inside a sandbox where some of their names are installed, it
times side by side:
  sorvik:  sorvik -mode rpmreadrpm -pkgs FILES...
  peer:    rpm -qp --nosignature --qf '<the report's fields>' FILES...
           followed by rpm -q NAMES... (the installed lookup)
  floor:   rpm -qp --nosignature --nodigest --qf '%{NAME}\\n' FILES...
           (only reading the same headers, without even their digests)
and prints the median wall time and peak RSS of each and the ratios
sorvik/peer, sorvik/floor and the RSS ratio sorvik/peer.

Shapes:
  small  one versioned require, one provide; every tenth name installed
  deps   twenty versioned requires, ten versioned provides; every fourth
         name installed
  real   the largest package file of ../shared/fixtures, linked N times
         under N names; its name installed (skipped when the fixtures are
         absent)

    bench/header_report.py [--runs 10] [--shapes small,deps,real] [--sorvik BIN] [N ...]
                                            (default N: 100 1000 10000)
"""

import argparse
import json
import statistics
import sys

from harness import CACHE, REPO, Sandbox, build_rpms, timed
from reports import QUERY_FORMAT

FIXTURES = REPO.parent / "shared" / "fixtures"


def small_package(n, i):
    return [f'Summary: Package {i} of {n}, a "small" one',
            f"Requires: bench-dep-{i % 50} >= 1.{i % 7}",
            f"Provides: bench-cap-{i} = 1.0"]


def deps_package(n, i):
    lines = [f'Summary: Package {i} of {n}, with "real" dependencies']
    for k in range(20):
        lines.append(f"Requires: lib{(i * 7 + k * 13) % 400}-bench{k}(x86-64) >= {k}.{i % 9}.1-{k % 3}")
    for k in range(10):
        lines.append(f"Provides: bench-{n}-{i:05d}-feature{k} = 1.{k}-1")
    return lines


SPECS = {"small": (small_package, 10), "deps": (deps_package, 4)}


def spec_text(shape, n):
    """One spec whose N subpackages become N package files in one rpmbuild run."""
    package, _ = SPECS[shape]
    lines = ["Name: benchpkg", "Version: 1.0", "Release: 1", "Summary: bench",
             "License: MIT", "BuildArch: noarch", "AutoReqProv: no",
             "%description", "Benchmark package.", "%files"]
    for i in range(n):
        lines += [f"%package -n bench-{n}-{i:05d}", *package(n, i),
                  f"%description -n bench-{n}-{i:05d}",
                  f"Benchmark package {i}.\nIt has two lines.",
                  f"%files -n bench-{n}-{i:05d}"]
    return "\n".join(lines) + "\n"


def build(shape, n):
    out = CACHE / (f"n{n}" if shape == "small" else f"{shape}-n{n}")
    if out.is_dir() and len(list(out.glob("*.rpm"))) == n:
        return sorted(out.glob("*.rpm"))
    print(f"building {n} package files of shape {shape} ...", file=sys.stderr)
    return build_rpms(spec_text(shape, n), out, "bench-*.rpm")


def largest_fixture():
    files = [f for f in FIXTURES.glob("*.rpm") if f.is_file()] if FIXTURES.is_dir() else []
    return max(files, key=lambda f: f.stat().st_size) if files else None


def setup(sb, shape, n):
    """Puts N files of the shape in /srv/pkgs and installs some of their
    names; returns (the files' paths, their names, how many are installed)."""
    if shape == "real":
        source = largest_fixture()
        sb.copy_in(str(source), "/srv/real.rpm")
        inside = [f"/srv/pkgs/real-{i:05d}.rpm" for i in range(n)]
        # Hard links: N names for one file, the same bytes to read in each.
        sb.sh(f"mkdir -p /srv/pkgs && for i in $(seq -f %05g 0 {n - 1}); do "
              f"ln /srv/real.rpm /srv/pkgs/real-$i.rpm; done", check=True, timeout=3600)
        sb.rpm("-i", "--justdb", "--nodeps", "--noscripts", "/srv/real.rpm", timeout=600)
        name = sb.rpm("-qp", "--nosignature", "--qf", "%{NAME}", "/srv/real.rpm",
                      text=True).stdout
        return inside, [name] * n, n
    files = build(shape, n)
    sb.copy_in(str(files[0].parent), "/srv/pkgs")
    inside = [f"/srv/pkgs/{f.name}" for f in files]
    every = SPECS[shape][1]
    sb.rpm("-i", "--nodeps", *inside[::every], timeout=3600)
    return inside, [f.name[: -len("-1.0-1.noarch.rpm")] for f in files], len(inside[::every])


def peak_rss(sb, commands, runs):
    """Median peak RSS (KiB) of each argv in commands, from GNU time inside
    the sandbox (for a shell script, the largest of its processes), their
    runs interleaved. Address randomisation moves where libraries fall in
    the kernel's 64 KiB read-around windows, so one run's figure varies by
    some 0.2 MiB: hence many runs."""
    samples = [[] for _ in commands]
    for _ in range(runs):
        for argv, rss in zip(commands, samples):
            rss.append(timed(sb, argv, quiet=False, timeout=3600)[1])
    return [statistics.median(rss) for rss in samples]


def wall_times(sb, commands, runs):
    """Median wall seconds of each command, timed by hyperfine inside the
    sandbox, so entering the sandbox is not part of what is measured."""
    result = sb.run(["hyperfine", "-N", "--warmup", "2", "--runs", str(runs),
                     "--export-json", "/tmp/times.json", *commands], timeout=3600)
    assert result.returncode == 0, result.stderr[-2000:]
    return [r["median"] for r in json.loads(sb.read_file("/tmp/times.json"))["results"]]


def measure(sorvik, shape, n, runs):
    with Sandbox() as sb:
        inside, names, installed = setup(sb, shape, n)
        # All three started by sh with the file list expanded there (too long
        # for one argument of hyperfine's). The peer: the same facts from
        # rpm -qp, then the installed lookup of every name with rpm -q.
        sb.write_file("/srv/qf", QUERY_FORMAT)
        sb.write_file("/srv/names", "\n".join(names) + "\n")
        sb.write_file("/srv/own.sh", f"exec {sorvik} -mode rpmreadrpm -pkgs /srv/pkgs/*.rpm\n")
        sb.write_file("/srv/peer.sh",
                      'rpm -qp --nosignature --qf "$(cat /srv/qf)" /srv/pkgs/*.rpm\n'
                      "rpm -q $(cat /srv/names)\n"
                      "exit 0  # rpm -q fails for names that are not installed\n")
        sb.write_file("/srv/floor.sh", "exec rpm -qp --nosignature --nodigest --qf '%{NAME}\\n' "
                      "/srv/pkgs/*.rpm\n")
        own, peer, floor = ["sh", "/srv/own.sh"], ["sh", "/srv/peer.sh"], ["sh", "/srv/floor.sh"]
        # All really did the work: every file read, the right ones installed.
        peer_out = sb.run(peer, timeout=3600).stdout.decode("utf-8", "replace")
        assert peer_out.count("\x1f") == 8 * n, "the peer did not read every file"
        assert n - peer_out.count("is not installed") == installed
        assert len(sb.run(floor, timeout=3600).stdout.splitlines()) == n
        report = json.loads(sb.run(own, timeout=3600).stdout)
        assert [e["dir"] for e in report] == inside, "sorvik did not read every file"
        assert sum(e["installed"] == "True" for e in report) == installed

        walls = wall_times(sb, [" ".join(own), " ".join(peer), " ".join(floor)], runs)
        s_rss, p_rss = peak_rss(sb, [own, peer], 11)
    return walls, s_rss, p_rss


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("sizes", nargs="*", type=int, default=[100, 1000, 10000])
    ap.add_argument("--runs", type=int, default=10)
    ap.add_argument("--shapes", default="small,deps,real")
    ap.add_argument("--sorvik", default=str(REPO / "build" / "sorvik"),
                    help="the binary to measure (default: this tree's build)")
    args = ap.parse_args()
    sorvik = args.sorvik

    print("| shape | N | sorvik wall (s) | peer wall (s) | floor wall (s) | peer ratio "
          "| floor ratio | sorvik per file (ms) | sorvik peak RSS (MiB) "
          "| peer peak RSS (MiB) | RSS ratio |")
    print("|---|---|---|---|---|---|---|---|---|---|---|")
    for shape in args.shapes.split(","):
        if shape == "real" and largest_fixture() is None:
            print(f"shape real skipped: no package files in {FIXTURES}", file=sys.stderr)
            continue
        for n in args.sizes:
            (s_wall, p_wall, f_wall), s_rss, p_rss = measure(sorvik, shape, n, args.runs)
            print(f"| {shape} | {n} | {s_wall:.3f} | {p_wall:.3f} | {f_wall:.3f} | "
                  f"{s_wall / p_wall:.2f} | {s_wall / f_wall:.2f} | {1000 * s_wall / n:.3f} | "
                  f"{s_rss / 1024:.1f} | {p_rss / 1024:.1f} | {s_rss / p_rss:.2f} |", flush=True)


if __name__ == "__main__":
    main()
