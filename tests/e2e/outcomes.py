"""How a run of sorvik ended, read as a front end reads it, and the state it
left behind: shared by the tests of hostile repositories, interruption and
concurrency.

    lines = program_lines(stdout)           # log records left out
    message = error_block(lines)             # the block's message, or AssertionError
    check_install_lines(lines)               # every line is one the mode may print
    check_database(sb)                       # rpm -qa and rpmdb --verifydb pass
    processes_named(sb, "/rpm")              # pids of such processes in the sandbox

(runs.py runs sorvik, in the foreground or started without waiting.)
"""

import re
import time

LOG_LINE = re.compile(r"^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},\d{3} : ")
RULE = "=" * 35
ERROR_HEADER = "===== Error: exceptions occur ====="
TRANSACTION_LABEL = "do_transaction ret val:"

# The lines of mode install before its verdict or error block (docs/output.md).
_SIZE = r"\d+(\.\d)? (B|KiB|MiB|GiB)"
_NEVRA = r"\S+"
INSTALL_PROGRESS = [re.compile(p) for p in (
    r"===== deal dependency =====",
    rf"Downloading \d+ packages?, {_SIZE} in total",
    r"Nothing to download",
    rf"Download(ing|ed) {_NEVRA} \({_SIZE}\)",
    r"Download progress: \d{1,3}%",
    r"Waiting for another package manager to release the rpm database",
    rf"(Installing|Upgrading|Downgrading|Reinstalling|Removing|Obsoleting|Cleaning up) {_NEVRA} "
    r"\(\d+/\d+\)",
)]
# What mode install prints when it falls back to the rpm program: a package
# that needs a dependency from the repositories cannot be installed that way.
DIRECT_INSTALL_FAILED = "install failed"


def program_lines(out):
    """The mode's own lines: every line but the log records."""
    return [line for line in out.splitlines() if not LOG_LINE.match(line)]


def error_block(lines, transaction=None):
    """The message of the error block that ends the lines.

    transaction: True/False to require the transaction block or the plain
    one; None accepts either."""
    assert lines[-4:] == ["", RULE, "", "failed"], lines
    assert ERROR_HEADER in lines, lines
    header = len(lines) - 1 - lines[::-1].index(ERROR_HEADER)
    assert lines[header - 1] == "", lines
    message = lines[header + 1:-4]
    has_label = bool(message) and message[-1] == TRANSACTION_LABEL
    if transaction is not None:
        assert has_label == transaction, lines
    if has_label:
        message = message[:-1]
    return "\n".join(message)


def check_install_lines(lines):
    """Every line before the verdict or error block is a documented one."""
    end = len(lines)
    if lines and lines[-1] == "failed" and ERROR_HEADER in lines:
        end = len(lines) - 1 - lines[::-1].index(ERROR_HEADER) - 1
    elif lines and lines[-1] == "success":
        end = len(lines) - 1
    for line in lines[:end]:
        assert any(p.fullmatch(line) for p in INSTALL_PROGRESS), \
            f"undocumented line {line!r} in {lines}"


def installed_names(sb):
    """Names of the installed packages, sandbox-base left out."""
    return sb.installed_names()


def check_database(sb):
    """The rpm database answers queries and verifies."""
    sb.rpm("-qa")
    sb.run(["rpmdb", "--verifydb"], check=True)


def check_whole(sb, name):
    """The installed package's files are all there, as the database says
    (whether its dependencies are installed is not looked at)."""
    result = sb.rpm("-V", "--nodeps", name, check=False, text=True)
    assert result.returncode == 0, f"rpm -V {name}: {result.stdout}{result.stderr}"


def wait_for_path(sb, path, timeout):
    """Whether path exists inside the sandbox within timeout seconds."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if sb.exists(path):
            return True
        time.sleep(0.1)
    return False


def processes_named(sb, program):
    """pids of processes in the sandbox whose program name ends in program."""
    return [pid for pid, argv in sb.processes() if argv and argv[0].endswith(program.encode())]
