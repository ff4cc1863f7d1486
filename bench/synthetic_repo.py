"""A synthetic repository of N packages for the repository benchmarks.

Only the metadata exists (no package files): primary, filelists and other
XML, gzip-compressed, and a repomd.xml with their sha256 checksums, as
createrepo_c would write them. The packages depend on one another and on
shared libraries of their own, so the metadata looks like a distribution's:
a few provides and requires each, a dozen files, a short changelog.

    path = synthetic_repo(20000)   # host directory holding repodata/

Built once per N into build/bench/repo-N-rRECIPE/ and reused.
"""

import gzip
import hashlib
import os
import random
import shutil
import tempfile
from pathlib import Path
from xml.sax.saxutils import escape, quoteattr

REPO = Path(__file__).resolve().parents[1]
CACHE = REPO / "build" / "bench"

# Part of the cache entry's name: change it when the metadata below changes.
RECIPE = "3"

TIMESTAMP = 1700000000


# Names built like a distribution's: a family prefix, a made-up word, a
# subpackage suffix. Zero-padded serial numbers would make most of libsolv's
# string hashes collide (it computes h * 9 + c, so "...19" and "...20" hash
# alike), which no real repository does.
PREFIXES = ("", "", "", "lib", "python3-", "perl-", "rust-", "golang-", "ghc-", "texlive-")
SUFFIXES = ("", "", "", "-devel", "-libs", "-doc", "-common", "-tools")
SYLLABLES = [c + v for c in "bcdfghjklmnprstvz" for v in "aeiou"]


def _names(n):
    rng = random.Random(n)
    seen = set()
    while len(seen) < n:
        word = "".join(rng.choice(SYLLABLES) for _ in range(rng.randint(2, 4)))
        name = rng.choice(PREFIXES) + word + rng.choice(SUFFIXES)
        if name not in seen:
            seen.add(name)
            yield name


def _packages(n):
    """(index, name, arch, version, release, pkgid) of each package, stable for n."""
    for i, name in enumerate(_names(n)):
        arch = "noarch" if i % 5 == 0 else "x86_64"
        version = f"{1 + i % 9}.{i % 13}.{i % 7}"
        release = f"{1 + i % 4}.bench"
        pkgid = hashlib.sha256(f"{name}-{version}-{release}.{arch}".encode()).hexdigest()
        yield i, name, arch, version, release, pkgid


def _version(version, release):
    return f'<version epoch="0" ver="{version}" rel="{release}"/>'


def _entry(name, flags=None, version=None, release=None, pre=False):
    attrs = f"name={quoteattr(name)}"
    if flags:
        attrs += f' flags="{flags}" epoch="0" ver="{version}"'
        if release:
            attrs += f' rel="{release}"'
    if pre:
        attrs += ' pre="1"'
    return f"<rpm:entry {attrs}/>"


LOCALES = ("de", "es", "fr", "it", "ja", "ko", "nl", "pl", "pt_BR", "ru", "sv", "uk", "zh_CN",
           "zh_TW", "cs", "da", "fi", "hu", "nb", "tr")


def _files(i, name):
    """Sixteen files and two directories; the first two are in primary too.
    Most share their directories with other packages' files, as in a
    distribution: /usr/bin, /usr/lib64, the man and locale folders."""
    files = [f"/usr/bin/{name}", f"/etc/{name}.conf"]
    files += [f"/usr/lib64/lib{name}.so.{k}" for k in range(2)]
    files += [f"/usr/share/{name}/data-{k:02d}.txt" for k in range(6)]
    files += [f"/usr/share/doc/{name}/README", f"/usr/share/man/man1/{name}.1.gz"]
    files += [f"/usr/share/locale/{LOCALES[(i + k * 7) % len(LOCALES)]}/LC_MESSAGES/{name}.mo"
              for k in range(4)]
    dirs = [f"/usr/share/{name}", f"/usr/share/doc/{name}"]
    return files, dirs


def _soname(name):
    return f"lib{name.removeprefix('lib')}.so.{1 + len(name) % 3}()(64bit)"


def _primary_package(names, i, name, arch, version, release, pkgid):
    n = len(names)
    dep = names[(i * 7 + 1) % n]
    lib = _soname(names[(i * 13 + 5) % n])
    provides = [
        _entry(name, "EQ", version, release),
        _entry(f"{name}({'x86-64' if arch == 'x86_64' else 'noarch'})", "EQ", version, release),
        _entry(_soname(name)),
        _entry(f"config({name})", "EQ", version, release),
    ]
    requires = [
        _entry("/bin/sh", pre=True),
        _entry(dep, "GE", "1.0"),
        _entry(lib),
        _entry("libc.so.6(GLIBC_2.34)(64bit)"),
        _entry(f"config({name})", "EQ", version, release),
    ]
    files, _ = _files(i, name)
    summary = escape(f"Synthetic package {i} for <benchmarks> & tests")
    description = escape(f"Synthetic package {i} of {n}.\nIt exists only in metadata: "
                         "its file list, dependencies and changelog are generated.")
    return (
        '<package type="rpm">'
        f"<name>{name}</name><arch>{arch}</arch>{_version(version, release)}"
        f'<checksum type="sha256" pkgid="YES">{pkgid}</checksum>'
        f"<summary>{summary}</summary><description>{description}</description>"
        "<packager>Bench Builder</packager><url>https://example.org/synth</url>"
        f'<time file="{TIMESTAMP}" build="{TIMESTAMP - i}"/>'
        f'<size package="{20000 + i % 5000}" installed="{80000 + i % 9000}" '
        f'archive="{81000 + i % 9000}"/>'
        f'<location href="Packages/{name}-{version}-{release}.{arch}.rpm"/>'
        "<format><rpm:license>MIT</rpm:license><rpm:vendor>Bench</rpm:vendor>"
        "<rpm:group>Unspecified</rpm:group><rpm:buildhost>bench.example.org</rpm:buildhost>"
        f"<rpm:sourcerpm>{name}-{version}-{release}.src.rpm</rpm:sourcerpm>"
        '<rpm:header-range start="4504" end="12000"/>'
        f"<rpm:provides>{''.join(provides)}</rpm:provides>"
        f"<rpm:requires>{''.join(requires)}</rpm:requires>"
        f"<file>{files[0]}</file><file>{files[1]}</file>"
        "</format></package>\n"
    )


def _filelists_package(i, name, arch, version, release, pkgid):
    files, dirs = _files(i, name)
    entries = "".join(f"<file>{f}</file>" for f in files)
    entries += "".join(f'<file type="dir">{d}</file>' for d in dirs)
    return (f'<package pkgid="{pkgid}" name="{name}" arch="{arch}">'
            f"{_version(version, release)}{entries}</package>\n")


def _other_package(i, name, arch, version, release, pkgid):
    changes = "".join(
        f'<changelog author="Bench Builder &lt;bench@example.org&gt; - {k}.0-1" '
        f'date="{TIMESTAMP - 86400 * (k + i % 100)}">- Change {k} of {name}</changelog>'
        for k in range(3))
    return (f'<package pkgid="{pkgid}" name="{name}" arch="{arch}">'
            f"{_version(version, release)}{changes}</package>\n")


def _write_xml(repodata, kind, head, chunks, tail):
    """Write one gzip XML file named after its checksum; its repomd record."""
    text = (head + "".join(chunks) + tail).encode()
    packed = gzip.compress(text, compresslevel=6, mtime=0)
    checksum = hashlib.sha256(packed).hexdigest()
    href = f"repodata/{checksum}-{kind}.xml.gz"
    (repodata.parent / href).write_bytes(packed)
    return (
        f'  <data type="{kind}">\n'
        f'    <checksum type="sha256">{checksum}</checksum>\n'
        f'    <open-checksum type="sha256">{hashlib.sha256(text).hexdigest()}</open-checksum>\n'
        f'    <location href="{href}"/>\n'
        f"    <timestamp>{TIMESTAMP}</timestamp>\n"
        f"    <size>{len(packed)}</size>\n"
        f"    <open-size>{len(text)}</open-size>\n"
        "  </data>\n"
    ), len(text)


def _generate(n, out):
    repodata = out / "repodata"
    repodata.mkdir(parents=True)
    pkgs = list(_packages(n))
    names = [p[1] for p in pkgs]
    records = []
    primary, size = _write_xml(
        repodata, "primary",
        '<?xml version="1.0" encoding="UTF-8"?>\n'
        '<metadata xmlns="http://linux.duke.edu/metadata/common" '
        f'xmlns:rpm="http://linux.duke.edu/metadata/rpm" packages="{n}">\n',
        (_primary_package(names, *p) for p in pkgs), "</metadata>\n")
    records.append((primary, size))
    records.append(_write_xml(
        repodata, "filelists",
        '<?xml version="1.0" encoding="UTF-8"?>\n'
        f'<filelists xmlns="http://linux.duke.edu/metadata/filelists" packages="{n}">\n',
        (_filelists_package(*p) for p in pkgs), "</filelists>\n"))
    records.append(_write_xml(
        repodata, "other",
        '<?xml version="1.0" encoding="UTF-8"?>\n'
        f'<otherdata xmlns="http://linux.duke.edu/metadata/other" packages="{n}">\n',
        (_other_package(*p) for p in pkgs), "</otherdata>\n"))
    (repodata / "repomd.xml").write_text(
        '<?xml version="1.0" encoding="UTF-8"?>\n'
        '<repomd xmlns="http://linux.duke.edu/metadata/repo" '
        'xmlns:rpm="http://linux.duke.edu/metadata/rpm">\n'
        f"  <revision>{TIMESTAMP}</revision>\n"
        + "".join(record for record, _ in records) + "</repomd>\n")
    (out / "open-size").write_text(str(sum(size for _, size in records)))


def synthetic_repo(n):
    """The host directory of the n-package repository, generated if missing."""
    out = CACHE / f"repo-{n}-r{RECIPE}"
    if not (out / "repodata" / "repomd.xml").is_file():
        CACHE.mkdir(parents=True, exist_ok=True)
        tmp = Path(tempfile.mkdtemp(prefix=".tmp-repo-", dir=CACHE))
        try:
            _generate(n, tmp)
            tmp.chmod(0o755)
            shutil.rmtree(out, ignore_errors=True)
            os.rename(tmp, out)
        finally:
            shutil.rmtree(tmp, ignore_errors=True)
    return out


def metadata_size(path):
    """Bytes of uncompressed primary, filelists and other XML."""
    return int((Path(path) / "open-size").read_text())
