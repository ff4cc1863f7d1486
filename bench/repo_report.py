#!/usr/bin/env python3
"""Benchmark: the repository-based report against dnf doing the same work.

A synthetic repository of N packages (bench/synthetic_repo.py writes its
primary, filelists and other XML and a repomd.xml with checksums; cached in
build/bench/) is served over http://127.0.0.1 by python3's http.server inside
a sandbox that has one package installed and a few local package files.
Side by side, run after run:
  sorvik:  sorvik -mode getMultiInfo -pkgs FILES...
  dnf:     dnf -q --releasever 12 repoquery --qf '%{name} %{requires} %{provides}' FILES...
  dnf-api: python3 dnf_report.py FILES... (only the report's work through
           dnf's Python API: read the repositories, fill the package set with
           the installed packages, add the files, print each one's name,
           requires and provides; repoquery also searches the whole
           repository for each argument as a package name)
  import:  python3 -c 'import dnf' (dnf's start-up alone)
All but the last load the installed packages and read the files'
dependencies; the repository is loaded by the peers in every run, and by
sorvik unless its load record shows that these very repositories loaded
before (the report draws on the files and installed packages only). Warm
cache: each tool's cache was filled by an untimed run; warm, record gone: the
same with sorvik's load record removed before each of its runs (as after any
change to the repositories or the installed packages), so that it loads the
repository, in its bounded child and again itself; cold cache: each tool's
cache is removed before every run, so the metadata is downloaded and parsed
again. Every timed run's output is checked: a report
built from the headers alone (the repository not loaded) would be fast and
wrong.

Prints median wall time and peak RSS of each and their ratios, then how they
grow with the metadata.

    bench/repo_report.py [--runs 5] [N ...]      (default N: 5000 20000 40000)
"""

import argparse
import json

from harness import fixtures, interleaved, run_checked, synthetic_repo_sandbox, timed

INSTALLED = "demo-1.0-1.noarch.rpm"
LOCAL_FILES = ["needsbase-1.0-1.noarch.rpm", "demo-2.0-1.noarch.rpm", "multiarch-1.0-1.x86_64.rpm"]
# What is undone before each timed run of a tool, for each kind of cache.
PREPARE = {
    "warm": {},
    "warm, record gone": {"sorvik": "rm -f /var/cache/sorvik/load-record"},
    "cold": {"sorvik": "rm -rf /var/cache/sorvik", "dnf": "rm -rf /var/cache/dnf/*",
             "dnf-api": "rm -rf /var/cache/dnf/*"},
}
# The fair peer: the report's work alone, through dnf's Python API, with the
# same cache and repository definitions as the dnf command.
DNF_REPORT = """\
import sys
import dnf

base = dnf.Base()
base.conf.substitutions["releasever"] = "12"
base.read_all_repos()
base.fill_sack(load_system_repo=True, load_available_repos=True)
for pkg in base.add_remote_rpms(sys.argv[1:]):
    print(pkg.name, " ".join(map(str, pkg.requires)), " ".join(map(str, pkg.provides)))
"""


def check_sorvik(stdout, files):
    report = json.loads(stdout)
    assert [entry["dir"] for entry in report] == files, stdout[:2000]
    assert not any("isRepoError" in entry for entry in report), "the repository was not loaded"


def check_dnf(stdout):
    names = {name.split("-")[0] for name in LOCAL_FILES}  # each line starts with one
    assert names <= set(stdout.split()), stdout[:2000]


def measure(sb, tools, runs, cache):
    """{tool: (median wall, median RSS)}, the tools' runs interleaved so that
    both meet the same machine load."""
    if cache != "cold":
        for argv, _ in tools.values():
            timed(sb, argv)  # fills the cache

    def run_one(name, tool):
        if name in PREPARE[cache]:
            sb.sh(PREPARE[cache][name], check=True)
        return run_checked(sb, *tool)
    return interleaved(tools, runs, run_one)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("sizes", nargs="*", type=int, default=[5000, 20000, 40000])
    ap.add_argument("--runs", type=int, default=5)
    args = ap.parse_args()
    packages = fixtures.build_packages()

    print("| packages | metadata (MiB) | cache | sorvik wall (s) | repoquery wall (s) "
          "| dnf-api wall (s) | import dnf (s) | ratio to repoquery | ratio to dnf-api "
          "| sorvik peak RSS (MiB) | repoquery peak RSS (MiB) | dnf-api peak RSS (MiB) "
          "| RSS ratio to dnf-api |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|---|")
    rows = []
    for n in args.sizes:
        local = {f"/root/{name}": packages[name] for name in LOCAL_FILES}
        with synthetic_repo_sandbox(n, [packages[INSTALLED]], local) as (sb, mib):
            files = list(local)
            tools = {
                "sorvik": ([sb.sorvik_path(), "-mode", "getMultiInfo", "-pkgs", *files],
                           lambda out: check_sorvik(out, files)),
                "dnf": (["dnf", "-q", "--releasever", "12", "repoquery",
                         "--qf", "%{name} %{requires} %{provides}", *files],
                        check_dnf),
                "dnf-api": (["/usr/bin/python3", "/srv/dnf_report.py", *files], check_dnf),
                "import": (["/usr/bin/python3", "-c", "import dnf"], lambda out: None),
            }
            sb.write_file("/srv/dnf_report.py", DNF_REPORT)
            for cache in PREPARE:
                m = measure(sb, tools, args.runs, cache)
                (s_wall, s_rss), (d_wall, d_rss) = m["sorvik"], m["dnf"]
                (a_wall, a_rss), (i_wall, _) = m["dnf-api"], m["import"]
                rows.append((n, mib, cache, s_wall, s_rss))
                print(f"| {n} | {mib:.1f} | {cache} | {s_wall:.3f} | {d_wall:.3f} | "
                      f"{a_wall:.3f} | {i_wall:.3f} | {s_wall / d_wall:.2f} | "
                      f"{s_wall / a_wall:.2f} | {s_rss / 1024:.1f} | {d_rss / 1024:.1f} | "
                      f"{a_rss / 1024:.1f} | {s_rss / a_rss:.2f} |", flush=True)

    # Growth against the smallest repository: no cost may grow faster than
    # the metadata does.
    if len(args.sizes) > 1:
        print()
        for cache in PREPARE:
            mine = [r for r in rows if r[2] == cache]
            base = mine[0]
            for n, mib, _, wall, rss in mine[1:]:
                print(f"- {cache}, {base[0]} -> {n} packages: metadata x{mib / base[1]:.1f}, "
                      f"sorvik wall x{wall / base[3]:.1f}, peak RSS x{rss / base[4]:.1f}")


if __name__ == "__main__":
    main()
