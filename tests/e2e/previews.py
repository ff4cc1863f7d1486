"""Reading sorvik's previews in tests: the schema and key order checked, the
state a preview must leave as it found, and what the real modes then do."""

import json
import re
import unittest

import jsonschema

from sandbox import REPO_DIR, Sandbox

SCHEMA = json.loads((REPO_DIR / "docs" / "preview.schema.json").read_text())

INSTALL_KEYS = ["file", "package", "signature", "keyId", "actions", "downloadSize",
                "installSize", "problems", "isRepoError"]
ACTION_KEYS = ["action", "nevra", "from", "downloadSize", "installSize", "replaces"]
INCOMING = {"install", "upgrade", "downgrade", "reinstall"}
TRANSACTION_LINE = re.compile(r"^(Installing|Upgrading|Downgrading|Reinstalling) (\S+)$")


def one_json_line(test, stdout):
    test.assertTrue(stdout.endswith("\n") and stdout.count("\n") == 1, stdout)
    pairs_seen = []

    def keep_order(pairs):
        keys = [k for k, _ in pairs]
        test.assertEqual(len(keys), len(set(keys)), keys)
        pairs_seen.append(keys)
        return dict(pairs)

    value = json.loads(stdout, strict=True, object_pairs_hook=keep_order)
    jsonschema.validate(value, SCHEMA)
    return value, pairs_seen


def state(sb):
    """What a preview must leave as it found: the database, downloaded
    packages, libdnf's lock file, and rpm's lock free to take."""
    return {
        "installed": sorted(sb.installed()),
        "database": sb.sh("md5sum /var/lib/rpm/rpmdb.sqlite", text=True).stdout,
        "downloads": sb.sh("find /var/cache/sorvik -path '*/packages/*' 2>/dev/null | sort",
                           text=True).stdout,
        "library lock": sb.exists("/run/dnf-rpmdb.lock"),
        "rpm lock free": sb.run(["python3", "-c",
                                 "import fcntl\n"
                                 "f = open('/var/lib/rpm/.rpm.lock', 'a')\n"
                                 "fcntl.lockf(f, fcntl.LOCK_EX | fcntl.LOCK_NB)\n"]).returncode == 0,
    }


class PreviewCase(unittest.TestCase):
    def setUp(self):
        self.sb = Sandbox()
        self.addCleanup(self.sb.close)

    def sorvik(self, *args):
        result = self.sb.sorvik(*args, text=True, timeout=120)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result

    def preview_install(self, path, *extra):
        before = state(self.sb)
        result = self.sorvik("-mode", "previewInstall", "-pkgname", path, *extra)
        self.assertEqual(result.stderr, "")
        preview, key_orders = one_json_line(self, result.stdout)
        if "error" not in preview:
            self.assertEqual(key_orders[-1], INSTALL_KEYS)
            for action in preview["actions"]:
                self.assertEqual(list(action), ACTION_KEYS)
            self.assertEqual(preview["downloadSize"],
                             sum(a["downloadSize"] for a in preview["actions"]))
        self.assertEqual(state(self.sb), before, "the preview changed the system")
        return preview

    def preview_uninstall(self, name):
        before = state(self.sb)
        result = self.sorvik("-mode", "previewUninstall", "-pkgname", name)
        self.assertEqual(result.stderr, "")
        preview, _ = one_json_line(self, result.stdout)
        self.assertEqual(state(self.sb), before, "the preview changed the system")
        return preview

    def install_and_compare(self, path, preview):
        """Runs install; the packages it changed are the preview's actions,
        the incoming ones in the order the transaction announced them."""
        before = self.sb.installed()
        out = self.sorvik("-mode", "install", "-pkgname", path).stdout
        after = self.sb.installed()
        incoming = [a["nevra"] for a in preview["actions"] if a["action"] in INCOMING]
        outgoing = {a["nevra"] for a in preview["actions"] if a["action"] not in INCOMING}
        outgoing |= {old for a in preview["actions"] for old in a["replaces"]}
        self.assertEqual(after - before, set(incoming), out)
        self.assertEqual(before - after, outgoing, out)
        announced = [m.group(2) for m in map(TRANSACTION_LINE.match, out.splitlines()) if m]
        if announced:
            self.assertEqual(announced, incoming, out)
        return out


# A key for signing test packages: made with gpg in the sandbox.
KEY_PARAMS = """\
%no-protection
Key-Type: RSA
Key-Length: 2048
Name-Real: Preview Test
Name-Email: preview@example.invalid
Expire-Date: 0
%commit
"""


def signature_data_offset(data, tag=268):
    """Offset of the RSA header signature's bytes in a package file."""
    start = 96  # after the lead
    assert data[start:start + 3] == b"\x8e\xad\xe8", "no signature header"
    count = int.from_bytes(data[start + 8:start + 12], "big")
    store = start + 16 + 16 * count
    for i in range(count):
        entry = data[start + 16 + 16 * i:start + 32 + 16 * i]
        if int.from_bytes(entry[:4], "big") == tag:
            return store + int.from_bytes(entry[8:12], "big"), int.from_bytes(entry[12:], "big")
    raise AssertionError("no RSA header signature")
