"""What the benchmarks share: the end-to-end tests' sandbox and helpers on
the module path, a command timed inside a sandbox, medians of interleaved
runs, repositories configured and served, and package files built once
into build/bench/.

    from harness import Sandbox, fixtures, timed   # after `import harness`
"""

import contextlib
import io
import statistics
import sys
import tarfile
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
# Package files and repositories the benchmarks make, kept between runs.
CACHE = REPO / "build" / "bench"
RUN_TIMEOUT = 600

sys.path.insert(0, str(REPO / "tests" / "e2e"))
import fixtures  # noqa: E402,F401  (for the benchmarks)
from local_processes import http_server  # noqa: E402
from sandbox import Sandbox  # noqa: E402
from synthetic_repo import metadata_size, synthetic_repo  # noqa: E402


def timed_usage(sb, argv, *, quiet=True, timeout=RUN_TIMEOUT):
    """Wall seconds, processor seconds (user and system, children included)
    and peak RSS (KiB, GNU time's %M) of argv run inside the sandbox, which
    must succeed (and, if `quiet`, write nothing on standard error); its
    output, as text (a byte that is not UTF-8 replaced). Entering the sandbox
    costs every command the same few milliseconds."""
    start = time.perf_counter()
    result = sb.run(["/usr/bin/time", "-f", "%U %S %M", "-o", "/tmp/usage", *argv],
                    timeout=timeout)
    wall = time.perf_counter() - start
    stderr = result.stderr.decode("utf-8", "replace")
    assert result.returncode == 0, stderr[-2000:]
    assert not (quiet and stderr.strip()), stderr[-2000:]
    user, system, rss = sb.read_file("/tmp/usage").split()[-3:]
    return wall, float(user) + float(system), int(rss), result.stdout.decode("utf-8", "replace")


def timed(sb, argv, *, quiet=True, timeout=RUN_TIMEOUT):
    """timed_usage without the processor time: (wall, peak RSS, output)."""
    wall, _, rss, stdout = timed_usage(sb, argv, quiet=quiet, timeout=timeout)
    return wall, rss, stdout


def run_checked(sb, argv, check):
    """One timed run of argv whose output check(stdout) accepts: (wall, peak RSS)."""
    wall, rss, stdout = timed(sb, argv)
    check(stdout)
    return wall, rss


def interleaved(tools, runs, run_one, swapped=()):
    """{tool: medians} of `runs` rounds in which each tool runs once in turn,
    so that all meet the same machine load. run_one(name, tool) runs one and
    returns its figures, e.g. (wall, RSS); the medians come in that order.
    The two tools named in `swapped` trade places every other round, so that
    neither always runs right after the other."""
    samples = {name: [] for name in tools}
    for round_ in range(runs):
        names = list(tools)
        if swapped and round_ % 2:
            i, j = names.index(swapped[0]), names.index(swapped[1])
            names[i], names[j] = names[j], names[i]
        for name in names:
            samples[name].append(run_one(name, tools[name]))
    return {name: tuple(statistics.median(figures) for figures in zip(*runs_of))
            for name, runs_of in samples.items()}


def write_repo(sb, repo_id, baseurl):
    """Configures the repository `repo_id` at `baseurl`, without signature checks."""
    sb.write_file(f"/etc/yum.repos.d/{repo_id}.repo",
                  f"[{repo_id}]\nname={repo_id}\nbaseurl={baseurl}\ngpgcheck=0\n")


@contextlib.contextmanager
def synthetic_repo_sandbox(n, installed=(), files=None):
    """A new sandbox with the synthetic repository of n packages served over
    http://127.0.0.1 as "synth", the host package files `installed` installed
    and `files` ({path inside: host path}) copied in; yields the sandbox and
    the size of the repository's metadata in MiB."""
    repo_dir = synthetic_repo(n)
    with Sandbox() as sb:
        sb.copy_in(str(repo_dir), "/srv/repos/synth")
        if installed:
            sb.install_packages(*installed)
        for inside, host in (files or {}).items():
            sb.copy_in(host, inside)
        with http_server(sb, "/srv/repos") as url:
            write_repo(sb, "synth", f"{url}/synth")
            yield sb, metadata_size(repo_dir) / 2**20


def build_rpms(spec_text, out, pattern="*.rpm"):
    """Builds the spec's noarch package files matching `pattern` into the
    host directory `out` (rpmbuild runs in a sandbox); their paths, sorted."""
    with Sandbox(base_packages=False) as sb:
        sb.write_file("/srv/bench.spec", spec_text)
        sb.run(["rpmbuild", "-bb", "--quiet", "--define", "_topdir /srv/build", "/srv/bench.spec"],
               check=True, timeout=3600)
        tar = sb.sh(f"cd /srv/build/RPMS/noarch && tar -c {pattern}", check=True).stdout
    out.mkdir(parents=True, exist_ok=True)
    with tarfile.open(fileobj=io.BytesIO(tar)) as t:
        t.extractall(out)
    return sorted(out.glob(pattern))
