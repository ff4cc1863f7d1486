"""Lists the tests the last ctest run skipped, with their reasons.

    python3 tests/skipped_tests.py build/Testing/Temporary/LastTest.log

ctest counts a test file of the end-to-end suite as passed when its own
cases pass, so a case that was skipped (the third-party package files are
not there, say) would go unseen: this names each one, grouped by reason.
"""

import re
import sys
from collections import defaultdict

# unittest -v: "test_x (module.Class.test_x) ... skipped 'reason'", a subtest's
# parameters in parentheses between the two; the reason is Python's repr, in
# double quotes when it holds an apostrophe.
UNITTEST = re.compile(r"^\s*(\w+) \(([\w.]+)\)( \(.*\))? \.\.\. skipped (?:'(.*)'|\"(.*)\")$")
# GoogleTest: "[  SKIPPED ] Suite.Name (0 ms)", the reason on an earlier line.
GTEST = re.compile(r"^\[  SKIPPED \] (\S+)")


def skipped(log_lines):
    """{reason: [test ids]}, each test once, in the log's order."""
    found = defaultdict(list)
    for line in log_lines:
        line = line.rstrip("\n")
        if match := UNITTEST.match(line):
            test, reason = match.group(2) + (match.group(3) or ""), match.group(4) or match.group(5)
        elif match := GTEST.match(line):
            test, reason = match.group(1), "skipped by the test itself (see its output)"
        else:
            continue
        if test not in found[reason]:
            found[reason].append(test)
    return found


def main(argv):
    try:
        with open(argv[1], encoding="utf-8", errors="replace") as log:
            found = skipped(log)
    except OSError as error:
        print(f"skipped tests: cannot read {argv[1]}: {error.strerror}")
        return 0
    total = sum(len(tests) for tests in found.values())
    if not total:
        print("No test was skipped.")
        return 0
    print(f"{total} test{'s' if total > 1 else ''} skipped:")
    for reason, tests in found.items():
        print(f"  {reason}:")
        for test in tests:
            print(f"    {test}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
