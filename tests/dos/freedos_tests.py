#!/usr/bin/env python3
"""KESPA.COM on a real DOS machine: FreeDOS booted from a copy of its boot floppy on QEMU's
PC, whose ISA watchdog card (ib700) really resets it. One case per run, each its own QEMU:

    freedos_tests.py CASE --kespa KESPA.COM --tools DIR --work DIR --floppy FD144.IMG

The floppy is test data from outside the project (KESPA_FREEDOS_FLOPPY): where it is not
there the case is skipped (exit status 77). SeaBIOS has no watchdog service (INT 15h
AH = C3h): the armed cases load IB700WDT.COM (harness/dos), a resident stand-in that arms
the card. Each batch marks its points on COM1 (lines starting "@@"), which the host reads
as they come; QMP gives QEMU's watchdog and reset events, the screen and the keys.
"""

import os
import re
import shutil
import subprocess
import sys
import time
from pathlib import Path

here = Path(__file__).resolve().parent
sys.path.insert(0, str(here.parents[1] / "harness"))
sys.path.insert(0, str(here))
import freedos_session  # noqa: E402
from checks import TIME, after, check, seconds_of_day, times_in  # noqa: E402
from dosbox_tests import (BANNER, NO_SERVICE, VERDICT_CASES, check_countdown, check_each_second_once,  # noqa: E402
                          countdown_pattern, log_as_read, screen_rows)
from dosbox_session import dos_case_script  # noqa: E402
from freedos_session import event_time  # noqa: E402

REFUSED_STATUS = 3
# The reset comes when the card's time runs out: the delay after the start-time line (or
# the stand-in's line, which follows it within milliseconds), as the host sees both.
RESET_TOLERANCE = 0.15
# The stop line's words are the logic's (app/countdown.cpp): what is checked here is that it
# comes and names the time of the restart.
STOP_LINE = r"Stop asked: the watchdog stays armed\b.* " + TIME + r"\."


class Case:
    """The floppy copy of one case and what goes on it."""

    def __init__(self, args, name):
        self.args = args
        self.work = Path(args.work) / name
        shutil.rmtree(self.work, ignore_errors=True)
        self.work.mkdir(parents=True)
        self.floppy = self.work / "FLOPPY.IMG"
        self.files = {"KESPA.COM": args.kespa}

    def tool(self, name):
        self.files[name] = str(Path(self.args.tools) / name)

    def boot(self, batch, limit=90, step=None, reboot=False, disk=None, rtc=None,
             read_only=False, prepare=True):
        """Boots the floppy copy, made afresh with batch as AUTOEXEC.BAT unless prepare is
        false (the floppy as the last boot left it)."""
        if prepare:
            freedos_session.prepare_floppy(self.args.floppy, self.floppy, self.files, batch)
        options = freedos_session.machine_options(self.floppy, reboot=reboot, disk=disk,
                                                  rtc=rtc, read_only=read_only)
        machine, status = freedos_session.boot(options, limit, step)
        check(status == 0, f"QEMU ended with status {status} (124: it ran past {limit} s); "
                           f"COM1: {bytes(machine.serial[-600:])!r}")
        return machine

    def file(self, name):
        return freedos_session.read_file(self.floppy, name)


def status_lines(tag):
    """Batch lines that say "@@status TAG N" on COM1 for the ERRORLEVEL N just set."""
    lines = [f"IF ERRORLEVEL {n} IF NOT ERRORLEVEL {n + 1} ECHO @@status {tag} {n} > AUX"
             for n in range(6)]
    return lines + [f"IF ERRORLEVEL 6 ECHO @@status {tag} 6 or more > AUX"]


def status_of(machine, tag):
    found = re.findall(rb"@@status %s (\d+)" % tag.encode(), machine.serial)
    return int(found[0]) if len(found) == 1 else None


class Script:
    """What the host does while a case runs: each step waits for a COM1 text (or a moment
    after one) and then acts. Steps run in order; the machine quits after the last."""

    def __init__(self, steps, quit_at_end=True):
        self.steps = list(steps)
        self.done = []
        self.quit_at_end = quit_at_end
        self.marks = {}

    def __call__(self, machine):
        while self.steps:
            text, delay, action = self.steps[0]
            position = machine.serial.find(text.encode()) if text else 0
            if position < 0:
                return
            if text not in self.marks:
                self.marks[text] = machine.line_arrival(text) or time.time()
            if time.time() < self.marks[text] + delay:
                return
            self.steps.pop(0)
            self.done.append((text, time.time()))
            if action is not None:
                action(machine)
        if self.quit_at_end:
            self.quit_at_end = False
            machine.quit()


def screen(path):
    """The rows of a screen QEMU saved (pmemsave of 0xB8000), times of day as ##:##:##."""
    data = path.read_bytes() if path.exists() else b""
    if not check(len(data) == 4000, f"{path.name}: screen of {len(data)} bytes"):
        return [""] * 25
    return [row.rstrip() for row in screen_rows(data + b"\0\0")]


def check_vectors(before, after, what):
    """Two FDPROBE vectors dumps: every vector and the free memory the same."""
    pattern = rb"((?:[0-9A-F]{2}=[0-9A-F]{4}:[0-9A-F]{4}[ \r\n]+){256})free ([0-9A-F]{4})"
    first, second = re.search(pattern, before), re.search(pattern, after)
    if not check(first and second, f"{what}: no vector table in {before[:80]!r}, "
                                   f"{after[:80]!r}"):
        return
    old = dict(re.findall(rb"([0-9A-F]{2})=([0-9A-F:]{9})", first.group(1)))
    new = dict(re.findall(rb"([0-9A-F]{2})=([0-9A-F:]{9})", second.group(1)))
    changed = {n.decode(): (old[n].decode(), new[n].decode()) for n in old if old[n] != new[n]}
    check(len(old) == 256 and not changed, f"{what}: vectors changed by the run: {changed}")
    check(first.group(2) == second.group(2),
          f"{what}: free memory {first.group(2).decode()}h paragraphs before the run, "
          f"{second.group(2).decode()}h after")


def between(serial, first, second):
    """The COM1 bytes between the lines holding two markers."""
    start = serial.find(first.encode())
    end = serial.find(second.encode(), start + 1)
    return bytes(serial[start:end]) if start >= 0 and end >= 0 else b""


def cpu_steps(marker, start, end, figures):
    """Script steps that read QEMU's processor time start and end seconds after marker, and
    put the seconds used per second into figures."""
    def first(machine):
        figures["from"] = (time.time(), machine.qemu_cpu_seconds())

    def last(machine):
        moment, used = time.time(), machine.qemu_cpu_seconds()
        figures["per_second"] = (used - figures["from"][1]) / (moment - figures["from"][0])
    return [(marker, start, first), (marker, end, last)]


def case_refused(args):
    """No watchdog service (SeaBIOS): KESPA 3 > A:\\K.LOG writes the whole refused run with
    the reason AH = 86h onto the floppy, ERRORLEVEL 3, and leaves every vector and the free
    memory as it found them (FreeCOM's COMMAND /C CLS points INT 0 into its freed memory).
    KESPA 3 on the screen: cleared, the banner, the clock; QEMU idles meanwhile. The log
    copied to the console (COPY A:\\K.LOG CON > NUL) shows each line's last state."""
    case = Case(args, "refused")
    case.tool("FDPROBE.COM")
    figures = {}
    shot = case.work / "SCREEN.BIN"
    copied = case.work / "COPIED.BIN"
    script = Script([("@@SCREEN", 2.5, lambda m: m.screen(shot))] +
                    cpu_steps("@@SCREEN", 3.0, 8.0, figures) +
                    [("@@COPIED", 0, lambda m: m.screen(copied)),
                     ("@@COPIED", 0.3, lambda m: m.key("ret")), ("@@END", 0, None)])
    machine = case.boot(["@ECHO OFF", "FDPROBE vectors > AUX", "ECHO @@RUN > AUX",
                         "KESPA 3 > A:\\K.LOG", *status_lines("file"),
                         "FDPROBE vectors > AUX", "ECHO @@AFTER > AUX",
                         "ECHO stale text that the screen clear must remove",
                         "ECHO @@SCREEN > AUX", "KESPA 3", *status_lines("screen"),
                         "CLS", "COPY A:\\K.LOG CON > NUL", "ECHO.", "ECHO @@COPIED > AUX",
                         "PAUSE > NUL", "ECHO @@END > AUX"], step=script)
    check(status_of(machine, "file") == REFUSED_STATUS and
          status_of(machine, "screen") == REFUSED_STATUS,
          f"ERRORLEVELs {status_of(machine, 'file')}, {status_of(machine, 'screen')}, not 3")
    log = case.file("K.LOG") or b""
    check_countdown(log, 3, refused=True)
    check(NO_SERVICE in log, f"no reason line {NO_SERVICE!r} in the log")
    serial = machine.serial
    check_vectors(serial[:serial.find(b"@@RUN")], between(serial, "@@status file", "@@AFTER"),
                  "KESPA 3 > A:\\K.LOG")
    rows = screen(shot)
    expected = ["", "", "Watch Dog Timer Tickle Test", "", "System will REBOOT in 03 seconds",
                "Start Time   ##:##:##", "", "INT 15 function C3 01 failed CF = 1",
                NO_SERVICE.decode().rstrip(), "Tickling WDT ##:##:##"] + [""] * 15
    for number, (row, want) in enumerate(zip(rows, expected)):
        check(row == want, f"screen row {number + 1}: {row!r}, expected {want!r}")
    # The README's way to read a log on any DOS: FreeCOM's TYPE drops the bare CRs.
    for number, (row, want) in enumerate(zip(screen(copied), log_as_read(3) + [""] * 14)):
        check(row == want, f"the log copied to the console, row {number + 1}: {row!r}, "
                           f"expected {want!r}")
    used = figures.get("per_second")
    print(f"QEMU's processor time during the refused countdown: {used:.3f} s a second"
          if used is not None else "no processor time measured")
    check(used is not None and used < 0.1,
          f"QEMU used {used} s of processor time a second during the countdown, not under 0.1")


def case_interpreter(args):
    """COMSPEC naming a text file (A:\\CONFIG.SYS) is passed over like one not found: no
    "Divide error", and with no other interpreter to find (the current folder has none, PATH
    is empty) no screen clear, the run going on; a COMSPEC in lower case
    (a:\\command.com) is a program and clears the screen."""
    case = Case(args, "interpreter")
    shots = [case.work / "TEXT.BIN", case.work / "PROGRAM.BIN"]
    script = Script([("@@SHOT0", 0, lambda m: m.screen(shots[0])),
                     ("@@SHOT0", 0.3, lambda m: m.key("ret")),
                     ("@@SHOT1", 0, lambda m: m.screen(shots[1])),
                     ("@@SHOT1", 0.3, lambda m: m.key("ret")), ("@@END", 0, None)])
    batch = ["@ECHO OFF", "MD A:\\RUN", "CD A:\\RUN", "SET PATH="]
    cases = [("A:\\CONFIG.SYS", False), ("a:\\command.com", True)]
    for number, (comspec, _) in enumerate(cases):
        batch += [f"SET COMSPEC={comspec}", f"ECHO stale text {number}", "A:\\KESPA 0 > AUX",
                  *status_lines(f"run{number}"), f"ECHO @@SHOT{number} > AUX", "PAUSE > NUL"]
    machine = case.boot(batch + ["SET COMSPEC=A:\\COMMAND.COM", "ECHO @@END > AUX"],
                        step=script)
    for number, (comspec, cleared) in enumerate(cases):
        what = f"COMSPEC={comspec}"
        rows = screen(shots[number])
        # Bytes of a text run as a program fault: "Divide error", "Invalid Opcode at ...".
        stale = f"stale text {number}"
        shown = rows[rows.index(stale) + 1:] if stale in rows else rows
        check(not any(shown), f"{what}: the screen shows more than the batch wrote: "
                              f"{[row for row in shown if row]}")
        check((stale in rows) != cleared, f"{what}: the screen was "
                                          f"{'not ' if cleared else ''}cleared: "
                                          f"{[row for row in rows if row]}")
        check(status_of(machine, f"run{number}") == REFUSED_STATUS,
              f"{what}: ERRORLEVEL {status_of(machine, f'run{number}')}, not 3")
        output = between(machine.serial, f"@@SHOT{number - 1}" if number else "",
                         f"@@status run{number}")
        check(re.search(re.escape(BANNER) + rb".*WDT FAILED.*Waiting 5 more seconds", output,
                        re.S), f"{what}: the run did not go on to its end: {output[-300:]!r}")


def start_line_arrival(machine):
    return machine.line_arrival("Start Time")


def check_reset(machine, delay, since, what):
    """One watchdog reset delay seconds (within RESET_TOLERANCE) after since, and no failure
    report before it. The reset's moment, or None."""
    watchdog = machine.events_named("WATCHDOG")
    if not check(watchdog and since is not None,
                 f"{what}: no watchdog event ({[e['event'] for e in machine.events]}) or no "
                 f"start seen on COM1: {bytes(machine.serial[-400:])!r}"):
        return None
    reset = event_time(watchdog[0])
    late = reset - since - delay
    print(f"{what}: the reset {reset - since:.3f} s after the start")
    check(abs(late) <= RESET_TOLERANCE,
          f"{what}: the reset {reset - since:.3f} s after the start, not {delay} s "
          f"(+-{RESET_TOLERANCE})")
    check(watchdog[0]["data"].get("action") == "reset", f"{what}: watchdog event {watchdog[0]}")
    return reset


# The guide's AUTOEXEC.BAT: the test at the first boot, the verdict at every boot after;
# KESPA 0 first finds out, without arming, whether the record can be kept there, and where
# it cannot the batch holds instead of testing at every boot.
README_AUTOEXEC = ["@ECHO OFF", "KESPA /L", "IF NOT ERRORLEVEL 5 GOTO TESTED", "KESPA 0",
                   "KESPA /L > NUL", "IF ERRORLEVEL 5 GOTO NORECORD", "KESPA 10", "GOTO TESTED",
                   ":NORECORD",
                   "ECHO No test: LASTRUN.TXT cannot be kept on this disk (see above).",
                   "PAUSE", ":TESTED"]
HOLD_LINE = b"No test: LASTRUN.TXT cannot be kept on this disk"
TEN = b"System will REBOOT in 10 seconds"


def case_reset_2(args):
    """KESPA 2 > AUX with the stand-in: the card resets the machine 2 s after the start-time
    line, no failure report; the record on the floppy holds the run up to the reset."""
    reset_run(args, "reset_2", 2, "KESPA 2 > AUX", log=None)


def case_reset_4(args):
    """KESPA 4 > AUX with the stand-in: the reset 4 s after the start-time line."""
    reset_run(args, "reset_4", 4, "KESPA 4 > AUX", log=None)


def case_log_4(args):
    """KESPA 4 > A:\\K.LOG with the stand-in: the reset 4 s after the arming (the stand-in
    tells it on COM1, right after the start-time line went to the file), and the log on the
    floppy up to the reset."""
    reset_run(args, "log_4", 4, "KESPA 4 > A:\\K.LOG", log="K.LOG")


def reset_run(args, name, delay, command, log):
    case = Case(args, name)
    case.tool("IB700WDT.COM")
    machine = case.boot(["@ECHO OFF", "IB700WDT > NUL", "ECHO @@RUN > AUX", command,
                         *status_lines("run"), "ECHO @@END > AUX"], limit=60)
    what = command
    check(b"@@status" not in machine.serial, f"{what}: the run ended instead of the reset")
    check(machine.events_named("SHUTDOWN") and
          machine.events_named("SHUTDOWN")[0]["data"].get("reason") == "guest-reset",
          f"{what}: QEMU did not end at a guest reset: {machine.events}")
    armed = machine.line_arrival("@@IB700 armed BX=%04X" % delay)
    since = armed if log else start_line_arrival(machine)
    if log is None:
        check(armed is not None and armed - since < 0.05,
              f"{what}: the stand-in's arming line not right after the start-time line")
    check_reset(machine, delay, since, what)
    serial = bytes(machine.serial)
    output = (case.file(log) if log else serial[serial.find(b"@@RUN"):]) or b""
    check(b"FAILED" not in output and b"Waiting" not in output,
          f"{what}: a failure reported before the reset: {output!r}")
    start = re.search(rb"Start Time   " + TIME.encode(), output)
    seconds = [after(t, start.group(1)) for t in times_in(output[start.end():])] if start else []
    if check(start and seconds, f"{what}: no start time and clock lines: {output!r}"):
        check(seconds == list(range(seconds[0], seconds[-1] + 1)) and
              delay - 1 <= seconds[-1] <= delay,
              f"{what}: clock lines at {seconds} s after the start, not each second up to the "
              f"reset at {delay} s")
    record = case.file("LASTRUN.TXT") or b""
    check(re.search(rb"\narmed\nstart \d+ \S+\n(at \d+ -?\d+\n)+\Z", record) and
          b"failed" not in record, f"{what}: the record on the floppy: {record!r}")


def case_reset_10(args):
    """The guide's AUTOEXEC.BAT as written (its output on COM1 through CTTY AUX): the first
    boot finds no record, finds with KESPA 0 that one can be kept, and runs KESPA 10, which
    the card resets 10 s after its start-time line; the second boot's KESPA /L says PASSED,
    with ERRORLEVEL 0, and tests no more."""
    test_once_passes(args, "reset_10")


def check_verdict(machine, word, status, what):
    """The verdict line of KESPA 10's record (its bracket: groups 1 and 2) says word, and the
    ERRORLEVEL tagged "verdict" is status. The line's match, or None."""
    serial = bytes(machine.serial)
    verdict = re.search(rb"kespa-verdict (?:\w+) delay=10 \S+ restarted=(\d+)\.\.(\d+).*", serial)
    if not check(verdict, f"{what}: no verdict with a bracket: {serial[-500:]!r}"):
        return None
    found = status_of(machine, "verdict")
    print(f"{what}: {verdict.group(0).decode().strip()}, ERRORLEVEL {found}")
    check(verdict.group(0).startswith(b"kespa-verdict " + word + b" ") and found == status,
          f"{what}: {verdict.group(0)!r}, ERRORLEVEL {found}; expected {word.decode()}, {status}")
    return verdict


def case_midnight_52(args):
    """KESPA 10 on a machine whose clock starts at 23:59:52 (the first boot), then KESPA /L
    (the boot after the reset): the run goes on across midnight, where the BIOS's tick
    count goes back to 0, its record committed each second across it: PASSED,
    ERRORLEVEL 0."""
    midnight_run(args, "midnight_52", "2027-01-02T23:59:52")


def case_midnight_56(args):
    """The same with the clock starting at 23:59:56: midnight in the run's first seconds."""
    midnight_run(args, "midnight_56", "2027-01-02T23:59:56")


def midnight_run(args, name, rtc):
    case = Case(args, name)
    case.tool("IB700WDT.COM")
    script = Script([("@@END", 0, None)])
    machine = case.boot(["@ECHO OFF", "IB700WDT > NUL", "IF EXIST A:\\LASTRUN.TXT GOTO SECOND",
                         "KESPA 10 > AUX", *status_lines("run"), "GOTO END", ":SECOND",
                         "KESPA /L > AUX", *status_lines("verdict"), ":END", "ECHO @@END > AUX"],
                        limit=90, step=script, reboot=True, rtc=rtc)
    check(status_of(machine, "run") is None, "the run ended instead of the reset")
    check_reset(machine, 10, start_line_arrival(machine), f"KESPA 10 from {rtc}")
    serial = bytes(machine.serial)
    start = re.search(rb"Start Time   (" + TIME.encode() + rb")", serial)
    check(start and start.group(1).startswith(b"23:59:5"),
          f"KESPA 10 started at {start.group(1) if start else None!r}, not in the minute "
          "before midnight")
    print(f"{rtc}: KESPA 10 started at {start.group(1).decode() if start else '?'}")
    verdict = check_verdict(machine, b"passed", 0, "after the reset")
    if verdict:
        check(9 <= int(verdict.group(2)) <= 10, f"the record's last second "
                                                f"{verdict.group(2).decode()}, not 9 or 10")
    record = case.file("LASTRUN.TXT") or b""
    check(re.search(rb"\nat 9 ", record), f"the record holds no ninth second: {record!r}")


def test_once_boots(case, limit=90, hold=20, **options):
    """Boots the guide's AUTOEXEC.BAT (through CTTY AUX, each boot marked @@BOOT) until a
    boot reaches its end, or hold seconds after a boot held; options go to Case.boot."""
    done = []

    def step(machine):
        held = machine.line_arrival(HOLD_LINE)
        if not done and (b"@@END" in machine.serial or (held and time.time() > held + hold)):
            done.append(True)
            machine.quit()
    return case.boot(["IB700WDT > NUL", "ECHO @@BOOT > AUX", "CTTY AUX"] + README_AUTOEXEC +
                     status_lines("verdict") + ["ECHO @@END"], limit=limit, step=step,
                     reboot=True, **options)


def test_once_passes(args, name, rtc=None):
    case = Case(args, name)
    case.tool("IB700WDT.COM")
    machine = test_once_boots(case, rtc=rtc)
    serial = bytes(machine.serial)
    first, _, second = serial.partition(b"@@BOOT")[2].partition(b"@@BOOT")
    check(b"kespa-verdict none why=no-record" in first,
          f"first boot: no verdict line why=no-record: {first[:400]!r}")
    run = first[first.find(TEN):] if TEN in first else b""
    check(b"Start Time" in run and b"FAILED" not in run,
          f"first boot: KESPA 10 without a start time, or with a failure report: {first[-400:]!r}")
    position = serial.find(TEN)
    armed = machine.line_arrival("Start Time", position) if position >= 0 else None
    reset = check_reset(machine, 10, armed, "the first boot's KESPA 10")
    check(len(machine.events_named("WATCHDOG")) == 1,
          f"{len(machine.events_named('WATCHDOG'))} watchdog resets, not 1")
    start = re.search(rb"Start Time   " + TIME.encode(), run)
    verdict = re.search(rb"kespa-verdict passed delay=10 start=\S+T(\S+) restarted=(\d+)\.\.(\d+)",
                        second)
    if start:
        print(f"KESPA 10 started at {start.group(1).decode()}"
              + (f", reset {reset - armed:.2f} s later" if reset and armed else ""))
    if check(verdict, f"second boot: no passed verdict: {second!r}"):
        check(start and verdict.group(1) == start.group(1),
              f"second boot: the verdict's start {verdict.group(1)!r}, not the run's")
        low, high = int(verdict.group(2)), int(verdict.group(3))
        print(f"the verdict's bracket: restarted {low}..{high} s after the start")
        check(9 <= low <= 10 and low <= high <= 30, f"restart bracket {low}..{high}")
    check(b"Start Time" not in second, "second boot: the test ran again")
    check(status_of(machine, "verdict") == 0,
          f"second boot: ERRORLEVEL {status_of(machine, 'verdict')} after KESPA /L, not 0")


def case_test_once_protected(args):
    """The guide's AUTOEXEC.BAT on a write-protected floppy (QEMU's drive read-only): KESPA 0
    cannot begin its record, so the batch arms nothing and holds with its line, no prompt
    from the shell; no reset in a generous window, one boot."""
    test_once_holds(args, "test_once_protected", read_only=True)


def case_test_once_full(args):
    """The guide's AUTOEXEC.BAT on a full floppy holding an empty LASTRUN.TXT (what a run on
    it left before): the same hold, no reset, and no empty LASTRUN.TXT left there."""
    test_once_holds(args, "test_once_full", full=True)


def case_older_record(args):
    """A write-protected floppy holding the record of an older pass: KESPA 4 with a BIOS that
    takes the arming and never restarts (WDTSTUB record) cannot begin its own record and
    ends WDT FAILED, ERRORLEVEL 2, no prompt; KESPA /L after it must not let the older pass
    answer: no verdict, ERRORLEVEL 5; the older record is left as it was."""
    case = Case(args, "older_record")
    case.tool("WDTSTUB.COM")
    older = VERDICT_CASES[0][2].encode("latin-1")
    case.files["LASTRUN.TXT"] = older
    script = Script([("@@END", 0, None)])
    machine = case.boot(["@ECHO OFF", "KESPA /L > AUX", *status_lines("before"),
                         "WDTSTUB record > NUL", "KESPA 4 > AUX", *status_lines("run"),
                         "KESPA /L > AUX", *status_lines("verdict"), "ECHO @@END > AUX"],
                        step=script, read_only=True)
    serial = bytes(machine.serial)
    verdicts = re.findall(rb"kespa-verdict (\w+)", serial)
    statuses = [status_of(machine, tag) for tag in ("before", "run", "verdict")]
    print(f"ERRORLEVELs before, of the run and after: {statuses}; verdicts "
          f"{[v.decode() for v in verdicts]}")
    check(statuses[0] == 0 and verdicts[:1] == [b"passed"],
          f"the older record before the run: {verdicts[:1]}, ERRORLEVEL {statuses[0]}")
    check(statuses[1] == 2 and b"WDT FAILED" in serial,
          f"KESPA 4: ERRORLEVEL {statuses[1]}, not 2 with WDT FAILED")
    check(statuses[2] == 5 and verdicts[1:] == [b"none"] and b"why=lost" in serial,
          f"KESPA /L after the run: {verdicts[1:]}, ERRORLEVEL {statuses[2]}; expected none "
          "why=lost, 5")
    why = re.escape(b"A:\\LASTRUN.TXT: the disk is write-protected\r\n")
    check(re.search(rb"\r\nNo record of this run: " + why + rb"Start Time", serial) and
          re.search(rb"cannot answer for it\.\r\n" + why + rb"kespa-verdict", serial),
          f"the run or the verdict does not say why there is no record: {serial[-700:]!r}")
    check(b"Abort" not in serial and b"Retry" not in serial, "a critical-error prompt came")
    check(case.file("LASTRUN.TXT") == older, "the older record changed")


def case_power_cut(args):
    """KESPA 10 > AUX with the card armed, and the machine's power cut 7 s after the arming
    (QEMU ended, a new QEMU started on the same floppy): the record ends at 6 or 7 s, well
    before the delay, and the next boot's KESPA /L says RESTARTED EARLY, ERRORLEVEL 4."""
    case = Case(args, "power_cut")
    case.tool("IB700WDT.COM")
    script = Script([("@@IB700 armed", 7.0, lambda m: m.send("quit"))], quit_at_end=False)
    batch = ["@ECHO OFF", "IB700WDT > NUL", "IF EXIST A:\\LASTRUN.TXT GOTO SECOND",
             "ECHO @@RUN > AUX", "KESPA 10 > AUX", *status_lines("run"), "GOTO END",
             ":SECOND", "KESPA /L > AUX", *status_lines("verdict"), ":END", "ECHO @@END > AUX"]
    first = case.boot(batch, limit=60, step=script, reboot=True)
    check(not first.events_named("WATCHDOG") and status_of(first, "run") is None,
          f"the card reset or the run ended before the cut: {first.events}")
    record = case.file("LASTRUN.TXT") or b""
    seconds = [int(n) for n in re.findall(rb"\nat (\d+) ", record)]
    check(seconds and 6 <= seconds[-1] <= 7,
          f"the record's last second {seconds[-1] if seconds else None}, not 6 or 7: {record!r}")
    machine = case.boot(batch, limit=60, step=Script([("@@END", 0, None)]), prepare=False)
    check_verdict(machine, b"early", 4, "after the cut at 7 s")


def fill_floppy(image):
    """Fills the FAT floppy image: one file as large as its free space."""
    listing = subprocess.run(["mdir", "-i", str(image), "::"], stdout=subprocess.PIPE,
                             text=True, env=dict(os.environ, MTOOLS_NO_VFAT="1")).stdout
    free = int(re.search(r"([\d ]+) bytes free", listing).group(1).replace(" ", ""))
    freedos_session.put_files(image, {"FILLER.BIN": bytes(free)})
    return free


def test_once_holds(args, name, read_only=False, full=False):
    case = Case(args, name)
    case.tool("IB700WDT.COM")
    if full:
        case.files["LASTRUN.TXT"] = b""
    freedos_session.prepare_floppy(args.floppy, case.floppy, case.files,
                                   ["IB700WDT > NUL", "ECHO @@BOOT > AUX", "CTTY AUX"] +
                                   README_AUTOEXEC + status_lines("verdict") + ["ECHO @@END"])
    if full:
        print(f"the floppy filled with {fill_floppy(case.floppy)} bytes")
    machine = test_once_boots(case, hold=20, read_only=read_only, prepare=False)
    serial = bytes(machine.serial)
    boots = serial.count(b"@@BOOT")
    resets = len(machine.events_named("WATCHDOG"))
    held = machine.line_arrival(HOLD_LINE)
    print(f"{name}: {boots} boot(s), {resets} watchdog reset(s), held "
          f"{'at' if held else 'never'}{f' {held - machine.started:.1f} s in' if held else ''}")
    check(resets == 0 and boots == 1, f"{resets} watchdog resets, {boots} boots: the batch armed")
    check(held is not None, f"the batch did not hold with its line: {serial[-600:]!r}")
    check(b"@@IB700 armed" not in serial and TEN not in serial,
          f"KESPA 10 ran, or the watchdog was armed: {serial[-600:]!r}")
    check(b"Abort" not in serial and b"Retry" not in serial,
          f"a critical-error prompt came: {serial[-600:]!r}")
    check(b"REBOOT in 00" in serial and b"kespa-verdict" in serial,
          f"no KESPA 0 before the hold: {serial[-600:]!r}")
    why = b"the disk is full" if full else b"the disk is write-protected"
    check(b"No record of this run: A:\\LASTRUN.TXT: " + why in serial,
          f"KESPA 0 did not say why it has no record: {serial[-600:]!r}")
    if full:
        record = case.file("LASTRUN.TXT")
        check(record is None, f"LASTRUN.TXT left on the full floppy: {record!r}")
    (case.work / "COM1.TXT").write_bytes(serial)


def case_slow_disk(args):
    """A log on an IDE disk (FAT16) throttled by QEMU to one write a second while the run
    goes on: KESPA 7 > C:\\K.LOG shows every second, reports the failure at start + 8 and
    ends at start + 14, its end within 1.5 s of it (the DOS time at the program's exit call,
    kept by TICKSTUB), and the log on the disk holds every waiting second up to start + 14."""
    case = Case(args, "slow_disk")
    case.tool("TICKSTUB.COM")
    case.tool("FDPROBE.COM")
    disk = case.work / "DISK.IMG"
    offset = freedos_session.make_hard_disk(disk)
    throttle = {"device": "disk", "bps": 0, "bps_rd": 0, "bps_wr": 0, "iops": 0, "iops_rd": 0,
                "iops_wr": 1}
    script = Script([("@@THROTTLE", 0, lambda m: m.send("block_set_io_throttle", throttle)),
                     ("@@THROTTLE", 0.2, lambda m: m.key("ret")), ("@@END", 0, None)])
    machine = case.boot(["@ECHO OFF", "TICKSTUB count > NUL", "ECHO @@THROTTLE > AUX",
                         "PAUSE > NUL", "KESPA 7 > C:\\K.LOG", *status_lines("run"),
                         "TICKSTUB report > AUX", "FDPROBE time > AUX", "ECHO @@END > AUX"], limit=120, step=script,
                        disk=disk)
    check(all("error" not in reply for reply in machine.replies),
          f"QMP refused a command: {machine.replies}")
    check(status_of(machine, "run") == REFUSED_STATUS,
          f"ERRORLEVEL {status_of(machine, 'run')}, not 3")
    log = freedos_session.read_file(disk, "K.LOG", offset) or b""
    match = countdown_pattern(b"07", refused=True).match(log)
    if not check(match, f"the log is not a whole refused run: {log!r}"):
        return
    start = seconds_of_day(match.group(1))
    failed = after(match.group(3), start)
    waiting = [after(t, start) for t in times_in(match.group(4))]
    print(f"the log: start {match.group(1).decode()}, failure report at +{failed}, waiting "
          f"seconds {waiting}")
    check(failed == 8, f"the failure report at start + {failed}, not + 8")
    check(waiting and waiting[-1] == 14, f"the last waiting second start + "
                                         f"{waiting[-1] if waiting else None}, not + 14")
    # Commits of clock lines at most half the time, each about a second on this disk: the
    # clock goes on each second (back to back, each commit's two writes take two seconds).
    check_each_second_once(match.group(2), "tickling")
    check_each_second_once(match.group(4)[waiting.index(10) * 22:] if 10 in waiting else b"",
                           "the last waiting")
    end = re.search(rb"exit (\d\d):(\d\d):(\d\d)\.(\d\d)", machine.serial)
    if check(end, f"no exit time from TICKSTUB: {bytes(machine.serial[-300:])!r}"):
        hours, minutes, seconds, hundredths = (int(n) for n in end.groups())
        ended = (hours * 3600 + minutes * 60 + seconds + hundredths / 100 - start) % 86400
        print(f"the program's end at start + {ended:.2f} s on the guest's clock")
        # Not checked: the shell's own closes of the redirected file write after the end.
        shell = re.search(rb"time (\d\d):(\d\d):(\d\d)\.(\d\d)", machine.serial)
        if shell:
            h, m, sec, cs = (int(n) for n in shell.groups())
            print(f"the shell's next command at start + "
                  f"{(h * 3600 + m * 60 + sec + cs / 100 - start) % 86400:.2f} s")
        check(14 <= ended <= 14 + 1.5, f"the end at start + {ended:.2f} s, not within 1.5 s "
                                       "of start + 14")


def ctrl_c_steps(marker, wait, key, shots):
    steps = [(marker, wait, lambda m: m.key(*key))]
    for number, (delay, path) in enumerate(shots):
        steps.append((marker, wait + delay, lambda m, path=path: m.screen(path)))
    return steps


def case_stop_armed(args):
    """Ctrl-C 3 s into an armed KESPA 10 on the screen: the stop line naming the reset's
    time, the countdown going on, the reset 10 s after the arming and no failure report;
    after it, KESPA /L says PASSED (the record was not cut at the Ctrl-C)."""
    case = Case(args, "stop_armed")
    case.tool("IB700WDT.COM")
    shots = [(1.5, case.work / "STOPPED.BIN"), (6.5, case.work / "LATER.BIN")]
    script = Script(ctrl_c_steps("@@IB700 armed", 3.0, ("ctrl", "c"), shots) +
                    [("@@END", 0, None)])
    machine = case.boot(["@ECHO OFF", "IB700WDT > NUL", "IF EXIST A:\\LASTRUN.TXT GOTO SECOND",
                         "ECHO @@RUN > AUX", "KESPA 10", *status_lines("run"), "GOTO END",
                         ":SECOND", "KESPA /L > AUX", *status_lines("verdict"), ":END",
                         "ECHO @@END > AUX"], limit=90, step=script, reboot=True)
    armed = machine.line_arrival("@@IB700 armed BX=000A")
    check_reset(machine, 10, armed, "KESPA 10 stopped with Ctrl-C")
    check(status_of(machine, "run") is None, "the run ended instead of the reset")
    texts = []
    for _, path in shots:
        raw = path.read_bytes() if path.exists() else b""
        texts.append("\n".join(raw[r * 160:(r + 1) * 160:2].decode("cp437").rstrip()
                               for r in range(25)))
    stop = re.search(STOP_LINE, texts[0])
    started = re.search(r"Start Time   " + TIME, texts[0])
    if check(stop and started, f"no stop line on the screen after Ctrl-C: {texts[0]!r}"):
        check(after(stop.group(1), started.group(1)) == 10,
              f"the stop line says {stop.group(1)}, not the start {started.group(1)} + 10 s")
    # 9.5 s after the start the clock still runs, under the stop line, with no failure.
    clocks = re.findall(r"Tickling WDT " + TIME, texts[1])
    if check(started and clocks, f"no clock on the screen 9.5 s after the start: {texts[1]!r}"):
        shown = after(clocks[-1], started.group(1))
        check(shown >= 8 and "FAILED" not in texts[1],
              f"the countdown did not go on after Ctrl-C: its clock at +{shown}: {texts[1]!r}")
    verdict = re.search(rb"kespa-verdict (\w+)", machine.serial)
    check(verdict and verdict.group(1) == b"passed" and status_of(machine, "verdict") == 0,
          f"after the reset: verdict {verdict.group(0) if verdict else None!r}, ERRORLEVEL "
          f"{status_of(machine, 'verdict')}; expected passed, 0")


def case_stop_refused(args):
    """In a refused KESPA 10, Ctrl-C (the output on the screen, or in a file, where FreeDOS
    looks for it too) and Ctrl-Break (the output in a file: the BIOS's break, INT 1Bh) end
    the run at once with ERRORLEVEL 3, every vector and the free memory as before, and a
    record that KESPA /L calls REFUSED."""
    case = Case(args, "stop_refused")
    case.tool("FDPROBE.COM")
    keys = [("ctrl-c", ("ctrl", "c"), "KESPA 10"),
            ("ctrl-c-file", ("ctrl", "c"), "KESPA 10 > A:\\C.LOG"),
            ("ctrl-break", ("ctrl", "pause"), "KESPA 10 > A:\\K.LOG")]
    steps, batch = [], ["@ECHO OFF"]
    for name, key, command in keys:
        steps.append((f"@@RUN {name}", 4.0, lambda m, key=key: m.key(*key)))
        batch += ["FDPROBE vectors > AUX", f"ECHO @@RUN {name} > AUX", command,
                  *status_lines(name), "FDPROBE vectors > AUX", f"ECHO @@AFTER {name} > AUX",
                  "KESPA /L > AUX"]
    machine = case.boot(batch + ["ECHO @@END > AUX"], step=Script(steps + [("@@END", 0, None)]))
    serial = bytes(machine.serial)
    before = serial
    for name, key, command in keys:
        status = status_of(machine, name)
        check(status == REFUSED_STATUS, f"{name}: ERRORLEVEL {status}, not 3")
        pressed = machine.line_arrival(f"@@RUN {name}")
        ended = machine.line_arrival(f"@@status {name}")
        if check(pressed and ended, f"{name}: no run or no end on COM1"):
            took = ended - pressed - 4.0
            print(f"{name}: the run ended {took:.2f} s after the key")
            check(0 <= took <= 1.5, f"{name}: the run ended {took:.2f} s after the key, not at "
                                    "once")
        check_vectors(before[:before.find(f"@@RUN {name}".encode())],
                      between(serial, f"@@status {name}", f"@@AFTER {name}"), f"{name}")
        verdict = re.search(rb"kespa-verdict (\w+)", between(serial, f"@@AFTER {name}", "@@"))
        check(verdict and verdict.group(1) == b"refused",
              f"{name}: verdict {verdict.group(0) if verdict else None!r}, not refused")
        before = serial[serial.find(f"@@AFTER {name}".encode()):]
    for name, log in (("ctrl-c-file", "C.LOG"), ("ctrl-break", "K.LOG")):
        data = case.file(log) or b""
        check(re.search(rb"Tickling WDT " + TIME.encode() + rb"\r\Z", data) and
              b"FAILED" not in data, f"{name}: the log does not end with the clock: "
                                     f"{data[-120:]!r}")


def case_idle_answer(args):
    """The multitasker's idle call (INT 2Fh AX = 1680h): answered as a multitasker does
    (AL = 0, TICKSTUB slice), the countdown gives back its time slice between readings;
    answered as DOS without one does (AL unchanged), it asks once and halts, and QEMU's
    processor idles."""
    case = Case(args, "idle_answer")
    case.tool("TICKSTUB.COM")
    figures = {}
    script = Script(cpu_steps("@@RUN dos", 2.0, 6.0, figures) + [("@@END", 0, None)])
    machine = case.boot(["@ECHO OFF", "TICKSTUB slice > NUL", "ECHO @@RUN slice > AUX",
                         "KESPA 0 > A:\\SLICE.LOG", "TICKSTUB report > AUX",
                         "TICKSTUB count > NUL", "ECHO @@RUN dos > AUX",
                         "KESPA 0 > A:\\DOS.LOG", "TICKSTUB report > AUX", "ECHO @@END > AUX"],
                        step=script)
    reports = re.findall(rb"dates (\w+) masked \w+ slices (\w+)", machine.serial)
    if not check(len(reports) == 2, f"TICKSTUB reports {reports}"):
        return
    (slice_dates, slices), (dos_dates, dos_slices) = [(int(d, 16), int(s, 16))
                                                       for d, s in reports]
    print(f"multitasker: {slices} slices given back, {slice_dates} clock readings; DOS: "
          f"{dos_slices} asked, {dos_dates} readings")
    # 7 s of countdown: a release at each wait, one a tick at least.
    check(slices >= 7 * 9, f"a multitasker's idle call answered AL = 0: {slices} releases in "
                           "7 s, not one between each two readings")
    check(dos_slices == 1, f"DOS without a multitasker: {dos_slices} idle calls, not the one "
                           "that asks")
    used = figures.get("per_second")
    print(f"QEMU's processor time, DOS's answer: {used:.3f} s a second" if used else "no time")
    check(used is not None and used < 0.1, f"DOS's answer: QEMU used {used} s a second")
    for name in ("SLICE.LOG", "DOS.LOG"):
        check_countdown(case.file(name) or b"", 0, refused=True)


def case_halt_guards(args):
    """The halt's guards where the tick does not move: the timer's interrupt masked at the
    controller after each clock reading (TICKSTUB mask), and the timer stalled, unmasked
    but silent, before the tick was ever seen moving (TICKSTUB stall). A halt in either
    would never wake: each refused KESPA 0 must run to its end, ERRORLEVEL 3."""
    case = Case(args, "halt_guards")
    case.tool("TICKSTUB.COM")
    batch = ["@ECHO OFF"]
    for mode in ("mask", "stall"):
        batch += [f"TICKSTUB {mode} > NUL", f"KESPA 0 > A:\\{mode.upper()}.LOG",
                  *status_lines(mode), "TICKSTUB report > AUX"]
    machine = case.boot(batch + ["ECHO @@END > AUX"], limit=60,
                        step=Script([("@@END", 0, None)]))
    for mode in ("mask", "stall"):
        check(status_of(machine, mode) == REFUSED_STATUS,
              f"TICKSTUB {mode}: ERRORLEVEL {status_of(machine, mode)}, not 3 (a halt that "
              "never woke?)")
        check_countdown(case.file(f"{mode.upper()}.LOG") or b"", 0, refused=True)
    reports = re.findall(rb"dates \w+ masked (\w+)", machine.serial)
    check(len(reports) == 2 and int(reports[0], 16) > 0, f"TICKSTUB reports {reports}: the "
                                                         "mask mode masked no tick")


CASES = {name[5:]: function for name, function in globals().items() if name.startswith("case_")}


def freedos_ready(args):
    if not Path(args.floppy).is_file():
        print(f"SKIPPED: no FreeDOS boot floppy at {args.floppy} (KESPA_FREEDOS_FLOPPY)")
        return freedos_session.SKIP_STATUS
    for tool in ("qemu-system-i386", "mcopy", "mkfs.fat"):
        if shutil.which(tool) is None:
            print(f"FAIL: {tool} is not installed (scripts/test-packages lists it)")
            return 1
    return None


if __name__ == "__main__":
    sys.exit(dos_case_script(__doc__.splitlines()[0], CASES, ["--floppy"], freedos_ready))
