"""One DOSBox session, headless and bounded: a folder mounted as C:, a batch file run in it
with the one configuration dosbox.conf, and the files the batch leaves. Shared by the
DOSBox tests, the package tests, the longest run and the benchmark (imported by path).
"""

import argparse
import os
import re
import shutil
import subprocess
import time
from pathlib import Path

from checks import check, report

# Headless, real-time DOSBox settings.
CONFIG = (Path(__file__).resolve().parent / "dosbox.conf").read_text()

# What the stand-in WDTSTUB makes a "restarted" program end with.
RESTART_STATUS = 99
STATUSES = (0, 1, 2, 3, RESTART_STATUS)


class Session:
    """One DOSBox run: a C: folder, a batch file, the files the batch leaves. tools: the
    folder that tool() copies from."""

    def __init__(self, root, tools=None):
        self.root = Path(root)
        self.tools = tools
        shutil.rmtree(self.root, ignore_errors=True)
        self.drive = self.root / "c"
        self.home = self.root / "home"
        self.drive.mkdir(parents=True)
        self.home.mkdir()
        self.lines = ["@echo off"]
        self.seconds = None

    def copy(self, source, target):
        destination = self.drive / target
        destination.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(source, destination)

    def tool(self, name, target=None):
        self.copy(Path(self.tools) / name, target or name)

    def add(self, *lines):
        self.lines.extend(lines)

    def record_status(self, file):
        """Batch lines that append "status N" for the ERRORLEVEL just set (one of STATUSES)."""
        for n in STATUSES:
            self.add(f"IF ERRORLEVEL {n} IF NOT ERRORLEVEL {n + 1} ECHO status {n} >> {file}")

    def run(self, limit=40):
        """Runs the batch, then exits; a DOSBox that does not end by itself within limit
        seconds ends the case with the report."""
        self.add("exit")
        batch = "\r\n".join(self.lines) + "\r\n"
        (self.drive / "RUN.BAT").write_bytes(batch.encode("latin-1"))
        config = self.root / "dosbox.conf"
        config.write_text(CONFIG)
        environment = dict(os.environ, HOME=str(self.home), SDL_VIDEODRIVER="dummy",
                           SDL_AUDIODRIVER="dummy")
        command = ["timeout", "--kill-after=5", str(limit), "dosbox", "-conf", str(config),
                   "-c", f'mount c "{self.drive}"', "-c", "c:", "-c", "RUN.BAT"]
        started = time.monotonic()
        with open(self.root / "dosbox.log", "wb") as log:
            # timeout sends SIGTERM first, which lets DOSBox write out what it holds.
            result = subprocess.run(command, stdout=log, stderr=subprocess.STDOUT,
                                    env=environment, stdin=subprocess.DEVNULL)
        self.seconds = time.monotonic() - started
        if not check(result.returncode == 0,
                     f"DOSBox did not end by itself within {limit} s (status {result.returncode})"):
            raise SystemExit(report())

    def path(self, name):
        """The host path of a file the DOS side wrote (DOS names have no case), or None."""
        return next((entry for entry in self.drive.iterdir()
                     if entry.name.upper() == name.upper()), None)

    def file(self, name):
        """The bytes of a file the DOS side wrote, or None."""
        path = self.path(name)
        return path.read_bytes() if path else None

    def text(self, name):
        data = self.file(name)
        check(data is not None, f"{name} was not written")
        return (data or b"").decode("latin-1")


def dos_case_script(description, cases, options=(), ready=None):
    """A DOS case script's command line (the DOSBox and the FreeDOS cases): CASE --kespa
    KESPA.COM --tools DIR --work DIR and the further required options; ready(args), when
    given, may end it first with a status. Runs cases[CASE](args) and prints its end; the
    status: the checks' report."""
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("case", choices=sorted(cases))
    for option in ("--kespa", "--tools", "--work", *options):
        parser.add_argument(option, required=True)
    args = parser.parse_args()
    status = ready(args) if ready else None
    if status is not None:
        return status
    cases[args.case](args)
    status = report()
    print(("passed" if status == 0 else "failed") + f": {args.case}")
    return status


def statuses(text):
    """The ERRORLEVELs record_status wrote, in order."""
    return [int(n) for n in re.findall(r"^status (\d+)", text, re.M)]
