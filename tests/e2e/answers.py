"""The JSON answers of the report and preview modes, read as a strict front
end reads them: UTF-8, one line, strict JSON without duplicate keys, valid
against its schema, its objects' keys in the documented order.

    value, key_orders = read_answer("previewInstall", stdout_bytes)
"""

import json
import unittest

import jsonschema

from reports import parse_report
from sandbox import REPO_DIR

PREVIEW_SCHEMA = json.loads((REPO_DIR / "docs" / "preview.schema.json").read_text())

INSTALL_KEYS = ["file", "package", "signature", "keyId", "actions", "downloadSize",
                "installSize", "problems", "isRepoError", "checkedAfterDownload", "repoErrorReason",
                "keysToImport", "skippedRepositories"]
SKIPPED_KEYS = ["repository", "reason"]
REMOVAL_KEYS = ["name", "installed", "requiredBy", "problems"]
ACTION_KEYS = ["action", "nevra", "from", "downloadSize", "installSize", "replaces"]

_check = unittest.TestCase()
_check.maxDiff = None


def _text(out):
    try:
        return out.decode("utf-8") if isinstance(out, bytes) else out
    except UnicodeDecodeError as e:
        raise AssertionError(f"the answer is not UTF-8: {e}\n{out!r}") from None


def one_json_line(stdout):
    """A preview's one line: its value, and the key order of each object in
    the order the parser closed them (the outermost last)."""
    _check.assertTrue(stdout.endswith("\n") and stdout.count("\n") == 1, stdout)
    pairs_seen = []

    def keep_order(pairs):
        keys = [k for k, _ in pairs]
        _check.assertEqual(len(keys), len(set(keys)), keys)
        pairs_seen.append(keys)
        return dict(pairs)

    value = json.loads(stdout, strict=True, object_pairs_hook=keep_order)
    jsonschema.validate(value, PREVIEW_SCHEMA)
    return value, pairs_seen


def check_preview_keys(mode, preview, key_orders):
    """The documented order of a preview's keys (an error answer has its own)."""
    if "error" in preview:
        return
    if mode == "previewInstall":
        _check.assertEqual(key_orders[-1], INSTALL_KEYS)
        for action in preview["actions"]:
            _check.assertEqual(list(action), ACTION_KEYS)
        for skipped in preview["skippedRepositories"]:
            _check.assertEqual(list(skipped), SKIPPED_KEYS)
        _check.assertEqual(preview["downloadSize"],
                           sum(a["downloadSize"] for a in preview["actions"]))
    else:
        _check.assertEqual(key_orders[-1], REMOVAL_KEYS)


def read_answer(mode, out):
    """The answer of a report or preview mode (stdout as bytes or text):
    (its value, the key orders of a preview's objects or None)."""
    text = _text(out)
    if mode in ("rpmreadrpm", "getMultiInfo"):
        return parse_report(text), None
    preview, key_orders = one_json_line(text)
    check_preview_keys(mode, preview, key_orders)
    return preview, key_orders
