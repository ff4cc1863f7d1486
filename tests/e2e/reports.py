"""Reading sorvik's package report in tests, and the rpm program's view of a file."""

import json

from report_check import check_report

# Field separators for rpm --qf output: bytes that no header text holds.
FIELD, ITEM, PAIR = "\x1f", "\x1e", "\x1d"

QUERY_FORMAT = FIELD.join([
    "%{NAME}", "%{ARCH}", "%{SUMMARY}", "%{VERSION}", "%{RELEASE}", "%{LICENSE}",
    "%{DESCRIPTION}",
    f"[%{{REQUIRENAME}}{PAIR}%{{REQUIREVERSION}}{ITEM}]",
    f"[%{{PROVIDENAME}}{PAIR}%{{PROVIDEVERSION}}{ITEM}]",
])


def parse_report(text):
    """The report as Python objects; fails on anything that is not strict JSON."""

    def no_duplicates(pairs):
        keys = [k for k, _ in pairs]
        assert len(keys) == len(set(keys)), f"duplicate keys in {keys}"
        return dict(pairs)

    assert text.endswith("]\n") and text.count("\n") == 1, f"not one report line: {text!r}"
    report = json.loads(text, strict=True, object_pairs_hook=no_duplicates)
    assert isinstance(report, list)
    check_report(text)  # the documented schema, key order included
    return report


def rpm_query(sandbox, path, env=None):
    """What `rpm -qp --nosignature` says of a package file, as report fields; None if unreadable."""
    result = sandbox.rpm("-qp", "--nosignature", "--qf", QUERY_FORMAT, path, check=False, env=env)
    if result.returncode != 0:
        return None
    # Decoded as sorvik decodes: each maximal ill-formed subsequence becomes U+FFFD.
    text = result.stdout.decode("utf-8", "replace")
    fields = text.split(FIELD)
    name, arch, summary, version, release, license_, description, requires, provides = fields

    def items(joined):
        return [item.replace(PAIR, " ", 1) for item in joined.split(ITEM)[:-1]]

    return {
        "name": name, "arch": arch, "summary": summary,
        "rpmVersionRelease": f"{version}-{release}",
        "license": license_, "description": description.replace("\n", " "),
        "requires": items(requires), "provides": items(provides),
    }
