#!/usr/bin/env python3
"""A small front end for sorvik's event channel: installs a package file with
`sorvik -mode install -pkgname FILE -eventfd N -loglevel warning`, draws one
progress bar from the events (the download's bytes, then the transaction's
actions), shows warnings and what scriptlets print, and prints the verdict.

    python3 install_progress.py [--sorvik PATH] FILE

Standard library only. The exit status is 0 when the verdict is success, 1
for any other verdict, 2 when sorvik ended without one (killed or crashed).
"""

import json
import os
import subprocess
import sys

WIDTH = 30
# The bar's share of each part of the work.
DOWNLOAD_SHARE, TRANSACTION_SHARE = 0.5, 0.5


class Bar:
    """One line redrawn in place at a terminal; in a pipe, a line for each
    tenth reached, so a log stays short."""

    def __init__(self, out):
        self.out = out
        self.live = out.isatty()
        self.shown = -1

    def draw(self, fraction, label):
        fraction = min(max(fraction, 0.0), 1.0)
        percent = int(fraction * 100)
        filled = int(fraction * WIDTH)
        text = f"[{'#' * filled}{'-' * (WIDTH - filled)}] {percent:3d}% {label}"
        if self.live:
            self.out.write("\r\x1b[K" + text)
        elif percent // 10 != self.shown // 10:
            self.out.write(text + "\n")
        self.shown = percent
        self.out.flush()

    def say(self, text):
        """A line of its own above the bar."""
        if self.live:
            self.out.write("\r\x1b[K")
        self.out.write(text + "\n")
        self.out.flush()


def run(sorvik, path):
    read_end, write_end = os.pipe()
    proc = subprocess.Popen(
        # Only warnings and errors are shown: the others are not even sent.
        [sorvik, "-mode", "install", "-pkgname", path, "-eventfd", str(write_end),
         "-loglevel", "warning"],
        pass_fds=(write_end,), stdout=subprocess.DEVNULL)
    os.close(write_end)  # sorvik holds the only write end: the pipe ends with it
    bar = Bar(sys.stdout)
    verdict = None
    with os.fdopen(read_end, "rb") as events:
        for line in events:
            if not line.endswith(b"\n"):
                break  # cut off by a cancel (docs/output.md, Cancelling): not an event
            event = json.loads(line)
            kind = event["type"]
            if kind == "phase" and event["phase"] in ("loading", "resolving"):
                bar.draw(0, event["phase"])
            elif kind == "download" and event["bytesTotal"]:
                done = event["bytesDone"] / event["bytesTotal"]
                bar.draw(DOWNLOAD_SHARE * done,
                         f"downloading {event['filesDone']}/{event['files']}")
            elif kind == "action":
                done = (event["n"] - 1) / event["of"]
                bar.draw(DOWNLOAD_SHARE + TRANSACTION_SHARE * done,
                         f"{event['word']} {event['nevra']} ({event['n']}/{event['of']})")
            elif kind == "log" and event["level"] in ("error", "warning"):
                bar.say(f"{event['level']}: {event['message']}")
            elif kind == "output":
                bar.say(f"| {event['text']}")
            elif kind == "problem":
                bar.say(f"problem: {event['text']}")
            elif kind == "verdict":
                verdict = event
                if event["result"] == "success":
                    bar.draw(1, "done")
    proc.wait()
    if bar.live:
        sys.stdout.write("\n")
    if verdict is None:
        print(f"no verdict: sorvik ended with status {proc.returncode}")
        return 2
    if "reason" in verdict and verdict["result"] != "success":
        print(f"reason: {verdict['reason']}")
    shown = f" ({verdict['line']})" if "line" in verdict else ""
    print(f"verdict: {verdict['result']}{shown}")
    return 0 if verdict["result"] == "success" else 1


def main(argv):
    sorvik = "sorvik"
    if len(argv) == 4 and argv[1] == "--sorvik":
        sorvik = argv[2]
        argv = argv[:1] + argv[3:]
    if len(argv) != 2:
        print("usage: install_progress.py [--sorvik PATH] FILE", file=sys.stderr)
        return 2
    return run(sorvik, argv[1])


if __name__ == "__main__":
    sys.exit(main(sys.argv))
