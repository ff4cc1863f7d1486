"""Checks a package report the way a strict front end would read it.

    from report_check import check_report
    entries = check_report(stdout_text)   # -> list of dicts, or AssertionError

The report must be one line of strict JSON (no raw control characters in
strings, no duplicate keys, no NaN), valid against
docs/package-report.schema.json, with its keys in the documented order,
parsed entries before failed ones, and parsed entries all of one variant.
"""

import json
from pathlib import Path

import jsonschema

SCHEMA_PATH = Path(__file__).resolve().parents[2] / "docs" / "package-report.schema.json"

PARSED_KEYS = [
    "name", "dir", "arch", "summary", "rpmVersionRelease", "provides", "requires",
    "license", "description", "installed", "installedVersionRelease",
]
FAILED_KEYS = ["name", "dir"]

_validator = None


def _schema_validator():
    global _validator
    if _validator is None:
        schema = json.loads(SCHEMA_PATH.read_text(encoding="utf-8"))
        cls = jsonschema.validators.validator_for(schema)
        cls.check_schema(schema)
        _validator = cls(schema)
    return _validator


class _Object(dict):
    """A JSON object that remembers its key order."""

    def __init__(self, pairs):
        keys = [k for k, _ in pairs]
        duplicates = sorted({k for k in keys if keys.count(k) > 1})
        assert not duplicates, f"duplicate keys {duplicates} in an entry with keys {keys}"
        super().__init__(pairs)
        self.key_order = keys


def _no_constant(name):
    raise AssertionError(f"report holds {name}, which is not JSON")


def _describe(error):
    """One schema error as 'entry/key: message', looking into the entry's own kind."""
    if error.validator == "oneOf" and isinstance(error.instance, dict) and error.context:
        # Report against the kind the entry looks like, not "valid under none".
        branch = 1 if set(error.instance) == set(FAILED_KEYS) else 0
        inner = [e for e in error.context if e.relative_schema_path[0] == branch]
        if inner:
            error = inner[0]
    where = "/".join(str(p) for p in error.absolute_path) or "(top)"
    return f"{where}: {error.message}"


def check_report(text):
    """Parse and validate one report; return its entries as a list of dicts."""
    if isinstance(text, bytes):
        try:
            text = text.decode("utf-8")
        except UnicodeDecodeError as e:
            raise AssertionError(f"report is not UTF-8: {e}") from None
    body = text[:-1] if text.endswith("\n") else text
    assert "\n" not in body and "\r" not in body, f"report is not one line: {text!r}"

    try:
        report = json.loads(body, strict=True, object_pairs_hook=_Object,
                            parse_constant=_no_constant)
    except json.JSONDecodeError as e:
        raise AssertionError(f"report is not strict JSON: {e}\n{text!r}") from None

    errors = list(_schema_validator().iter_errors(report))
    if errors:
        problems = "\n".join(f"  {_describe(e)}" for e in errors[:5])
        raise AssertionError(f"report does not match {SCHEMA_PATH.name}:\n{problems}\n{text!r}")

    variants = set()
    seen_failed = False
    for index, entry in enumerate(report):
        if set(entry) == set(FAILED_KEYS):
            expected = FAILED_KEYS
            seen_failed = True
        else:
            assert not seen_failed, f"entry {index} is a parsed entry after a failed one"
            expected = PARSED_KEYS + [key for key in ("isRepoError", "repoErrorReason")
                                      if key in entry]
            variants.add("isRepoError" in entry)
        assert entry.key_order == expected, (
            f"entry {index} has keys in the order {entry.key_order}, expected {expected}")
    assert len(variants) <= 1, "parsed entries mix the header-based and repository-based forms"

    return [dict(entry) for entry in report]
