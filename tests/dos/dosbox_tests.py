#!/usr/bin/env python3
"""KESPA.COM in DOSBox, headless: one case per run, each in its own scratch folder.

    dosbox_tests.py CASE --kespa KESPA.COM --tools DIR --work DIR

CASE is one of the functions named in CASES. Each writes a batch file, runs it in one
DOSBox session bounded by `timeout`, and checks what the batch left in the folder
mounted as C:. Exit status 0 when every check passed.
"""

import datetime
import re
import shutil
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "harness"))
from checks import TIME, after, check, folded, seconds_of_day, times_in  # noqa: E402
from dosbox_session import RESTART_STATUS, Session, dos_case_script, statuses  # noqa: E402


def session_for(args, name):
    """A session of its own for a case, under --work, with KESPA.COM on C: and --tools."""
    session = Session(Path(args.work) / name, args.tools)
    session.copy(args.kespa, "KESPA.COM")
    return session


USAGE = b"\r\nCommand Line Error: \r\nFormat: KESPA <secs>  i.e KESPA 10"
BANNER = b"\r\nWatch Dog Timer Tickle Test\r\n"
REFUSED = b"\r\nINT 15 function C3 01 failed CF = 1\r\n"
# The reason lines: DOSBox's BIOS lacks the function (AH = 86h); 0 is never sent to it.
NO_SERVICE = b"AH = 86h: this BIOS has no watchdog service; most PC BIOSes lack it\r\n"
ZERO = b"AH = 06h: the watchdog does not take this delay; 0 s is never sent to it\r\n"
REFUSED_STATUS = 3
# The countdown's schedule: the failure report and the end, seconds after the delay.
countdown_report_after, countdown_end_after = 1, 7


def reason_for(delay):
    """The reason line of a refused run on DOSBox's BIOS."""
    return ZERO if delay == 0 else NO_SERVICE


def dos_second(tick):
    """The second of the day DOS shows at a BIOS tick count (DOSBox's INT 21h AH = 2Ch)."""
    scaled = 5 * tick
    hundredths = ((scaled // 59659) << 16) + (((scaled % 59659) << 16) // 59659)
    return hundredths // 100


def check_armed_at_turn(tick, what):
    """The arming came within one tick after the turn of a DOS second: at the tick of the
    turn or the one after it."""
    turned = dos_second(tick) != dos_second(tick - 1) or dos_second(tick - 1) != dos_second(tick - 2)
    check(turned, f"{what}: armed at tick {tick}, {tick - first_tick_of(dos_second(tick))} ticks "
                  "after the turn of its second, not within one")


def first_tick_of(second):
    """The first tick whose DOS second is second."""
    tick = second * 18
    while dos_second(tick) < second:
        tick += 1
    while tick > 0 and dos_second(tick - 1) >= second:
        tick -= 1
    return tick


def countdown_pattern(delay_text, refused, reason=None, no_record=None):
    """The redirected output of a whole run, the tickling and waiting lines collapsed; a
    refused run's reason line is DOSBox's BIOS's unless reason is given; no_record: why the
    run could not begin its record, on the line it says so."""
    return re.compile(
        re.escape(BANNER + b"\r\nSystem will REBOOT in " + delay_text + b" seconds") +
        (re.escape(b"\r\nNo record of this run: " + no_record) if no_record else b"") +
        rb"\r\nStart Time   " + TIME.encode() + rb"\r\n" +
        (re.escape(REFUSED + (reason or reason_for(int(delay_text)))) if refused else b"") +
        rb"((?:Tickling WDT \d\d:\d\d:\d\d\r)+)"
        rb"WDT FAILED   " + TIME.encode() + rb"\r\n"
        rb"Waiting 5 more seconds:\r\n"
        rb"((?:             \d\d:\d\d:\d\d\r)+)\Z", re.S)


def check_countdown(output, delay, refused, reason=None, no_record=None):
    """Checks a whole run's output byte for byte and its times, generously."""
    match = countdown_pattern(b"%02d" % delay, refused, reason, no_record).match(output)
    if not check(match, f"output of KESPA {delay} is not the program's messages: {output[:300]!r}"):
        return
    start = seconds_of_day(match.group(1))
    failed = seconds_of_day(match.group(3))
    offsets = [after(t, start) for t in times_in(output)]
    check(offsets == sorted(offsets) and offsets[-1] <= delay + 8,
          f"times go back or run past the end: {offsets}")
    check(delay + 1 <= after(failed, start) <= delay + 2,
          f"failure report {after(failed, start)} s after the start, not {delay + 1}..{delay + 2}")
    # Each waiting line shows the time read just before it is printed, the clock that ends
    # the phase is read just after: when the second turns during the printing, the last
    # line still shows the second before delay + 7.
    check(delay + 6 <= offsets[-1] <= delay + 8,
          f"last waiting line {offsets[-1]} s after the start, not {delay + 6}..{delay + 8}")


def case_usage(args):
    """Wrong argument counts: the two usage lines, exactly, and status 1."""
    session = session_for(args, "usage")
    lines = ["KESPA", "KESPA 10 20", 'KESPA "" ""', "KESPA 1 2 3"]
    for index, line in enumerate(lines):
        session.add(f"{line} > U{index}.TXT")
        session.record_status("RC.TXT")
    session.run()
    check(statuses(session.text("RC.TXT")) == [1] * len(lines),
          f"statuses {statuses(session.text('RC.TXT'))}, expected 1 for each of {lines}")
    for index, line in enumerate(lines):
        output = session.file(f"U{index}.TXT")
        check(output == USAGE, f"{line!r} wrote {output!r}")


# Command lines as typed at the prompt, and the delay that must reach BX (None: usage).
ARGUMENT_CASES = [
    ("KESPA 10", 0x000A),
    ("KESPA 300", 0x00FF),
    ("KESPA 0", 0x0000),
    ("KESPA 255", 0x00FF),
    ('KESPA "10 20"', 0x000A),
    ("KESPA \t 11", 0x000B),
    ("KESPA    12", 0x000C),
    ("KESPA\t\t13", 0x000D),
    ('KESPA ""', 0x0000),
    ('KESPA "  \t7"', 0x0007),
    ('KESPA 1"4 5"6', 0x000E),
    ('KESPA "5', 0x0005),
    ("KESPA -10", 0x000A),
    # Past 65535 a delay is held there, never wrapped round to a short one: the clamp.
    ("KESPA 65537", 0x00FF),
    ("KESPA 65535", 0x00FF),
    ("KESPA 70000", 0x00FF),
    # The longest line of the lot: a tail of 123 bytes; 120 nines are held at 65535.
    ('KESPA "' + "9" * 120 + '"', 0x00FF),
    ("KESPA 10 20", None),
    ('KESPA "" ""', None),
    ('KESPA 3 ""', None),
]


def case_arguments(args):
    """Arguments typed at a DOS prompt, seen through the BX the stand-in received."""
    session = session_for(args, "arguments")
    session.tool("WDTSTUB.COM")
    session.add("WDTSTUB quick > NUL")
    for line, _ in ARGUMENT_CASES:
        session.add(f"{line} > NUL")
        session.record_status("REC.TXT")
        session.add("WDTSTUB report >> REC.TXT")
    session.run()
    records = re.findall(r"^status (\d+)\s*\r\ncalls (\d+) ax (\w+) bx (\w+)",
                         session.text("REC.TXT"), re.M)
    if not check(len(records) == len(ARGUMENT_CASES),
                 f"{len(records)} records for {len(ARGUMENT_CASES)} runs:\n"
                 f"{session.text('REC.TXT')}"):
        return
    for (line, delay), (status, calls, ax, bx) in zip(ARGUMENT_CASES, records):
        if delay is None:
            check((status, calls) == ("1", "0"),
                  f"{line!r}: status {status}, {calls} calls; expected the usage error, no call")
        elif delay == 0:
            check((status, calls) == (str(REFUSED_STATUS), "0"),
                  f"{line!r}: status {status}, {calls} calls; expected 0 refused without the call")
        else:
            check((status, calls, ax, bx) == (str(RESTART_STATUS), "1", "c301", f"{delay:04x}"),
                  f"{line!r}: status {status}, {calls} calls, AX {ax}, BX {bx}; "
                  f"expected one call with AX c301, BX {delay:04x}")


def refused_run(args, name, delay, limit=40):
    """KESPA delay > OUT.TXT on DOSBox's BIOS, which refuses C3h: the run ends with status 3.
    The session, for its output."""
    session = session_for(args, name)
    session.add(f"KESPA {delay} > OUT.TXT")
    session.record_status("RC.TXT")
    session.run(limit)
    check(statuses(session.text("RC.TXT")) == [REFUSED_STATUS],
          f"status {session.text('RC.TXT')!r}, not {REFUSED_STATUS}")
    return session


def case_refused(args):
    """A delay of 0, refused before the BIOS with its reason: every byte of the output,
    status 3. (KESPA 1 on DOSBox's BIOS, which lacks C3h, is case file_log.)"""
    session = refused_run(args, "refused", 0)
    check_countdown(session.file("OUT.TXT") or b"", 0, refused=True)


UNANSWERED = (b"AH = C3h: the BIOS did not answer the watchdog request; AH is the request's "
              b"own\r\n")
# WDTSTUB's mode, the delay, the ERRORLEVEL and the reason line of a refusal (None: armed).
BIOS_ANSWERS = [("record", 1, 2, None), ("silent", 2, REFUSED_STATUS, UNANSWERED)]


def case_accepted(args):
    """A BIOS that accepts C3h: AX C301h and BX reach it once, carry clear, no failure line.
    A BIOS handler that returns from it without touching AX or the flags (WDTSTUB silent):
    the request reaches it once too, and the run is refused, not armed: the reason line
    tells AH = C3h, then the whole refused countdown, ERRORLEVEL 3."""
    session = session_for(args, "accepted")
    session.tool("WDTSTUB.COM")
    for mode, delay, _, _ in BIOS_ANSWERS:
        session.add(f"WDTSTUB {mode} > NUL", f"KESPA {delay} > {mode}.TXT")
        session.record_status(f"{mode}.REC")
        session.add(f"WDTSTUB report >> {mode}.REC")
    session.run()
    for mode, delay, status, reason in BIOS_ANSWERS:
        record = session.text(f"{mode}.REC")
        match = re.match(r"status %d\s*\r\ncalls 1 ax c301 bx %04x restarts 0 .* at (\w+)" %
                         (status, delay), record)
        if check(match, f"WDTSTUB {mode}: stand-in record {record!r}, not one request and "
                        f"ERRORLEVEL {status}") and reason is None:
            check_armed_at_turn(int(match.group(1), 16), f"KESPA {delay}")
        check_countdown(session.file(f"{mode}.TXT") or b"", delay, refused=reason is not None,
                        reason=reason)


def case_restart(args):
    """The passing outcome: the stand-in "restarts" the machine BX seconds after the arming."""
    delay = 2
    session = session_for(args, "restart")
    session.tool("WDTSTUB.COM")
    session.add("WDTSTUB restart > NUL", f"KESPA {delay} > OUT.TXT")
    session.record_status("REC.TXT")
    session.add("WDTSTUB report >> REC.TXT")
    session.run()
    record = re.match(r"status (\d+)\s*\r\ncalls (\d+) ax (\w+) bx (\w+) restarts (\d+) ticks (\d+)"
                      r" .* at (\w+)", session.text("REC.TXT"))
    if check(record, f"stand-in record {session.text('REC.TXT')!r}"):
        status, calls, ax, bx, restarts, ticks, at = record.groups()
        check_armed_at_turn(int(at, 16), f"KESPA {delay}")
        check((status, calls, ax, bx, restarts) == (str(RESTART_STATUS), "1", "c301", "0002", "1"),
              f"record {record.group(0)!r}")
        # 18.2 ticks a second; the program calls DOS thousands of times a second.
        check(36 <= int(ticks) <= 38, f"restart {ticks} ticks after the arming, not about 36")
    output = session.file("OUT.TXT") or b""
    # What was written before the restart: the header, then only tickling lines.
    check(output.startswith(BANNER + b"\r\nSystem will REBOOT in 02 seconds\r\nStart Time   "),
          f"output starts {output[:120]!r}")
    check(b"FAILED" not in output and b"Waiting" not in output, "a failure was reported")


def cut_path(first):
    """A PATH over 255 bytes: first, folders without an interpreter, and "C:\\CUTAWAY" cut
    after its first six bytes at the 255th byte of the whole."""
    filler = first
    while len(filler) + len("C:\\EMPTY;") + len("C:\\CUT") <= 255:
        filler += "C:\\EMPTY;"
    filler += ";" * (255 - len("C:\\CUT") - len(filler))
    path = filler + "C:\\CUTAWAY"
    assert path[:255].endswith(";C:\\CUT") and len(path) > 255
    return path


def add_interpreter_runs(session, cases, reports=()):
    """Batch lines for one KESPA run per case (name, COMSPEC, PATH, current folder), each
    recorded in C:\\FAKECMD.TXT: the case, what FAKECMD logged, the stand-ins' reports."""
    for name, comspec, path, folder in cases:
        session.add(f"ECHO case {name}>> C:\\FAKECMD.TXT", f"CD {folder}",
                    f"SET PATH={path}", f"SET COMSPEC={comspec}", "C:\\KESPA.COM 1 > NUL",
                    "SET COMSPEC=Z:\\COMMAND.COM", "SET PATH=Z:\\", "CD C:\\",
                    "WDTSTUB report >> C:\\FAKECMD.TXT", *reports)


def check_interpreter_runs(log, expected):
    """Checks the interpreter each case ran (its path; None: none) and that each run went on
    to the arming."""
    runs = dict(re.findall(r"^case (.+?)\s*\r\n(.*?)calls \d+", log, re.M | re.S))
    for name, program in expected.items():
        ran = runs.get(name)
        if not check(ran is not None, f"case {name}: no record in {log!r}"):
            continue
        want = "" if program is None else f"{program}| /c cls\r\n"
        check(ran.upper() == want.upper(), f"case {name}: interpreter record {ran!r}, not {want!r}")
    # Each run went on to the arming, with or without an interpreter.
    check(log.count("calls 1 ax c301 bx 0001") == len(expected), f"arming records in {log!r}")


def case_interpreter(args):
    """How the command interpreter is found: COMSPEC, "command.com" as named, then PATH."""
    session = session_for(args, "interpreter")
    session.tool("WDTSTUB.COM")
    session.tool("FAKECMD.COM", "BIN/COMMAND.COM")
    session.tool("FAKECMD.COM", "HERE/COMMAND.COM")
    session.tool("FAKECMD.COM", "OWN/SHELL.COM")
    session.tool("FAKECMD.COM", "CUT/COMMAND.COM")
    (session.drive / "EMPTY").mkdir()
    too_long = "C:\\" + "D" * 130
    cases = [
        ("comspec", "C:\\OWN\\SHELL.COM", "Z:\\", "C:\\"),
        ("comspec before command.com", "C:\\OWN\\SHELL.COM", "C:\\BIN", "C:\\HERE"),
        # The program keeps 255 bytes of PATH; these end in "C:\CUT", the cut "C:\CUTAWAY".
        ("path cut in its last entry", "", cut_path(""), "C:\\"),
        ("path cut, an entry before the cut", "", cut_path("C:\\BIN;"), "C:\\"),
        ("missing comspec, path", "C:\\NOPE\\MISSING.COM",
         f"C:\\EMPTY;;{too_long};C:\\NOPE;C:\\BIN", "C:\\"),
        ("comspec a folder", "C:\\BIN", "C:\\BIN", "C:\\"),
        ("no comspec, path", "", "C:\\EMPTY;C:\\BIN\\", "C:\\"),
        ("no comspec, as named", "", "C:\\BIN", "C:\\HERE"),
        ("none anywhere", "", "", "C:\\"),
    ]
    session.add("WDTSTUB quick > NUL")
    add_interpreter_runs(session, cases)
    session.run()
    log = session.text("FAKECMD.TXT")
    check_interpreter_runs(log, {
        "comspec": "C:\\OWN\\SHELL.COM",
        "comspec before command.com": "C:\\OWN\\SHELL.COM",
        "path cut in its last entry": None,
        "path cut, an entry before the cut": "C:\\BIN\\COMMAND.COM",
        "missing comspec, path": "C:\\BIN\\COMMAND.COM",
        "comspec a folder": "C:\\BIN\\COMMAND.COM",
        "no comspec, path": "C:\\BIN\\COMMAND.COM",
        "no comspec, as named": "C:\\HERE\\COMMAND.COM",
        "none anywhere": None,
    })


def case_interpreter_refused(args):
    """An interpreter that DOS finds but refuses to load ("access denied", error 5): the
    search goes on, from COMSPEC and along PATH."""
    session = session_for(args, "interpreter_refused")
    session.tool("WDTSTUB.COM")
    session.tool("DOSSTUB.COM")
    session.tool("FAKECMD.COM", "LOCKED/COMMAND.COM")
    session.tool("FAKECMD.COM", "BIN/COMMAND.COM")
    (session.drive / "EMPTY").mkdir()
    cases = [
        ("comspec refused", "C:\\LOCKED\\COMMAND.COM", "C:\\BIN", "C:\\"),
        ("path entry refused", "", "C:\\EMPTY;C:\\LOCKED;C:\\BIN", "C:\\"),
    ]
    # DOSSTUB hooks INT 21h after WDTSTUB, so that its report finds it.
    session.add("WDTSTUB quick > NUL", "DOSSTUB refuse C:\\LOCKED\\COMMAND.COM > NUL")
    add_interpreter_runs(session, cases, ["DOSSTUB report >> C:\\FAKECMD.TXT"])
    session.run()
    log = session.text("FAKECMD.TXT")
    check_interpreter_runs(log, {name: "C:\\BIN\\COMMAND.COM" for name, *_ in cases})
    records = dict(re.findall(r"^case (.+?)\s*\r\n(.*?)(?=^case |\Z)", log, re.M | re.S))
    refusals = {name: re.findall(r"^refused (\d+)", record, re.M)
                for name, record in records.items()}
    for name, *_ in cases:
        check(refusals.get(name) == ["1"],
              f"case {name}: {refusals.get(name)} loads refused, not 1, in {log!r}")


def case_interpreter_names(args):
    """Variables whose names begin with COMSPEC or PATH (COMSPECX, PATHEXT) are not taken
    for them, whether they stand alone or before the real one in the environment."""
    session = session_for(args, "interpreter_names")
    session.tool("WDTSTUB.COM")
    session.tool("FAKECMD.COM", "BIN/COMMAND.COM")
    session.tool("FAKECMD.COM", "OWN/SHELL.COM")
    # Each case: its name and the SET lines in their order (DOS appends a variable set anew).
    cases = [
        ("comspecx alone", ["SET COMSPEC=", "SET COMSPECX=C:\\OWN\\SHELL.COM", "SET PATH=C:\\BIN"]),
        ("comspecx before comspec", ["SET COMSPEC=", "SET COMSPECX=C:\\NOPE\\GONE.COM",
                                     "SET COMSPEC=C:\\OWN\\SHELL.COM", "SET PATH=C:\\BIN"]),
        ("pathext alone", ["SET COMSPEC=", "SET PATH=", "SET PATHEXT=C:\\BIN"]),
        ("pathext before path", ["SET COMSPEC=", "SET PATH=", "SET PATHEXT=C:\\NOPE",
                                 "SET PATH=C:\\BIN"]),
    ]
    session.add("WDTSTUB quick > NUL")
    for number, (name, settings) in enumerate(cases):
        session.add(f"ECHO case {name}>> C:\\FAKECMD.TXT", *settings, f"SET > C:\\ENV{number}.TXT",
                    "C:\\KESPA.COM 1 > NUL", "SET COMSPECX=", "SET PATHEXT=",
                    "SET COMSPEC=Z:\\COMMAND.COM", "SET PATH=Z:\\",
                    "WDTSTUB report >> C:\\FAKECMD.TXT")
    session.run()
    log = session.text("FAKECMD.TXT")
    check_interpreter_runs(log, {
        "comspecx alone": "C:\\BIN\\COMMAND.COM",
        "comspecx before comspec": "C:\\OWN\\SHELL.COM",
        "pathext alone": None,
        "pathext before path": "C:\\BIN\\COMMAND.COM",
    })
    # Each look-alike stood before the real variable where the case needs it.
    for number, alike, real in ((1, "COMSPECX=", "COMSPEC="), (3, "PATHEXT=", "PATH=")):
        environment = "\r\n" + session.text(f"ENV{number}.TXT").upper()
        first, second = environment.find("\r\n" + alike), environment.find("\r\n" + real)
        check(0 <= first < second, f"{alike} not before {real} in {environment!r}")


def screen_rows(screen):
    """The 25 rows of text of a screen copy, times of day shown as ##:##:##."""
    rows = (screen[r * 160:(r + 1) * 160:2].decode("cp437") for r in range(25))
    return [re.sub(r"\d\d:\d\d:\d\d", "##:##:##", row) for row in rows]


def case_screen(args):
    """What a person sees after a console run: the screen copied by a second program."""
    session = session_for(args, "screen")
    session.tool("SCRNCOPY.COM")
    session.add("ECHO stale text that the screen clear must remove", "KESPA 0",
                "SCRNCOPY SCREEN.BIN")
    session.run()
    screen = session.file("SCREEN.BIN") or b""
    if not check(len(screen) == 4002, f"screen copy of {len(screen)} bytes"):
        return
    expected = [
        "",
        "Watch Dog Timer Tickle Test",
        "",
        "System will REBOOT in 00 seconds",
        "Start Time   ##:##:##",
        "",
        "INT 15 function C3 01 failed CF = 1",
        ZERO.decode().rstrip(),
        "WDT FAILED   ##:##:##",
        "Waiting 5 more seconds:",
        "             ##:##:##",
    ] + [""] * 14
    for number, (row, want) in enumerate(zip(screen_rows(screen), expected)):
        check(row == want.ljust(80), f"row {number + 1}: {row.rstrip()!r}, expected {want!r}")
    column, row = screen[4000], screen[4001]
    check((row, column) == (10, 0), f"cursor at row {row + 1}, column {column + 1}; "
                                   "expected the start of the last waiting line")


def stub_record(text):
    """The counts of a DOSSTUB report."""
    match = re.match(r"refused (\d+) queries (\d+) device (\d+) writes (\d+) commits (\d+)", text)
    check(match, f"DOSSTUB record {text!r}")
    names = ("refused", "queries", "device", "writes", "commits")
    return dict(zip(names, (int(n) for n in match.groups()))) if match else {}


def case_console_or_file(args):
    """Standard output a device or a file, as DOS says (AX = 4400h), and the program ended
    abruptly just after it armed the watchdog, as a restart ends it: a device has had every
    message at once and no commit; a file has had every message at once too, committed
    before the arming."""
    session = session_for(args, "console_or_file")
    session.tool("WDTSTUB.COM")
    session.tool("DOSSTUB.COM")
    session.tool("SCRNCOPY.COM")
    # A report starts the next count; one written to a file commits it at its end, so the
    # count for the file run starts with a report to NUL.
    session.add("WDTSTUB quick > NUL", "DOSSTUB record > NUL", "DOSSTUB report > NUL",
                "KESPA 1", "SCRNCOPY SCREEN.BIN", "DOSSTUB report > CONSOLE.TXT",
                "DOSSTUB report > NUL", "KESPA 1 > OUT.TXT", "DOSSTUB report > FILE.TXT")
    session.run()

    # The console: everything printed before the arming is on the screen.
    screen = session.file("SCREEN.BIN") or b""
    if check(len(screen) == 4002, f"screen copy of {len(screen)} bytes"):
        expected = ["", "Watch Dog Timer Tickle Test", "", "System will REBOOT in 01 seconds",
                    "Start Time   ##:##:##"] + [""] * 20
        for number, (row, want) in enumerate(zip(screen_rows(screen), expected)):
            check(row == want.ljust(80), f"console row {number + 1}: {row.rstrip()!r}, "
                                         f"expected {want!r}: a device gets each message at once")
    console = stub_record(session.text("CONSOLE.TXT"))
    check(console and console["queries"] >= 1 and console["device"] == console["queries"] and
          console["writes"] >= 3 and console["commits"] == 0,
          f"console: {console}; expected DOS asked, the answer a device, each message written, "
          "no commit")

    # The file: DOS says so; each message is written at once and committed before the
    # arming, so that a log survives the restart with everything printed before it.
    file = stub_record(session.text("FILE.TXT"))
    output = session.file("OUT.TXT") or b""
    check(file and file["queries"] >= 1 and file["device"] == 0,
          f"file: {file}; expected DOS asked, the answer not a device")
    check(file and file["writes"] >= 3 and file["commits"] >= 1,
          f"file: {file}; expected each message written and the writes committed")
    header = re.escape(BANNER + b"\r\nSystem will REBOOT in 01 seconds\r\nStart Time   ")
    check(re.fullmatch(header + TIME.encode() + rb"\r\n", output),
          f"file: {output!r}; expected every message printed before the arming")


def case_disk_full(args):
    """Standard output on a full disk, where DOS writes 0 bytes without an error (carry
    clear): every write fails, the run goes on to its usual end and status, and a line that
    failed is written again."""
    session = session_for(args, "disk_full")
    session.tool("DOSSTUB.COM")
    session.add("DOSSTUB full > NUL", "KESPA 1 > FULL.TXT")
    session.record_status("RC.TXT")
    # The report ends the full disk; the run after it writes for real, recorded afresh.
    session.add("DOSSTUB report > FULLREC.TXT", "KESPA 1 > OUT.TXT")
    session.record_status("RC.TXT")
    session.add("DOSSTUB report > REC.TXT")
    session.run()
    check(statuses(session.text("RC.TXT")) == [REFUSED_STATUS, REFUSED_STATUS],
          f"statuses {session.text('RC.TXT')!r}; expected both runs to end refused, with 3")
    check(session.file("FULL.TXT") == b"",
          f"the full disk took {session.file('FULL.TXT')!r}; the stand-in let a write through")
    output = session.file("OUT.TXT") or b""
    check_countdown(output, 1, refused=True)
    full = stub_record(session.text("FULLREC.TXT"))
    fits = stub_record(session.text("REC.TXT"))
    # A failed clock line is written again at the next pass of the countdown, many a second;
    # one that fits is written once a second.
    check(full and fits and full["writes"] >= 2 * fits["writes"],
          f"full disk: {full}; fitting output: {fits}; expected each failed line written "
          "again, at least twice the writes of the run whose output fits")


def case_glove_box(args):
    """call_interrupt against services that clobber registers, flags and the stack."""
    session = session_for(args, "glove_box")
    session.tool("GLOVEBOX.COM")
    session.add("GLOVEBOX > GB.TXT")
    session.record_status("GB.TXT")
    session.run()
    text = session.text("GB.TXT")
    lines = text.splitlines()
    check(sum(line.startswith("ok   ") for line in lines) == 28, f"checks not all passed:\n{text}")
    check(not any(line.startswith("FAIL") for line in lines), f"failed checks:\n{text}")
    check(statuses(text) == [0], f"GLOVEBOX status {statuses(text)}, not 0")


def check_each_second_once(lines, phase):
    """Each line of a phase shows the second after the line before it: written once."""
    times = times_in(lines)
    steps = [after(b, a) for a, b in zip(times, times[1:])]
    check(steps == [1] * len(steps), f"{phase} lines are not each second once: {lines!r}")


def log_as_read(delay):
    """The rows a refused run's log of KESPA delay shows when copied to the console
    (COPY LOG CON > NUL, as the README reads one on any DOS): each clock line's last
    state; times of day as ##:##:##."""
    return ["", "Watch Dog Timer Tickle Test", "", f"System will REBOOT in {delay:02d} seconds",
            "Start Time   ##:##:##", "", "INT 15 function C3 01 failed CF = 1",
            reason_for(delay).decode().rstrip(), "WDT FAILED   ##:##:##",
            "Waiting 5 more seconds:", "             ##:##:##"]


def case_file_log(args):
    """KESPA 1 > OUT.TXT: the whole run, each second once, in a few hundred bytes; copied to
    the console (COPY OUT.TXT CON > NUL), each line's last state on the screen."""
    session = session_for(args, "file_log")
    session.tool("SCRNCOPY.COM")
    session.add("KESPA 1 > OUT.TXT")
    session.record_status("RC.TXT")
    session.add("CLS", "COPY OUT.TXT CON > NUL", "ECHO.", "SCRNCOPY SCREEN.BIN")
    session.run()
    check(statuses(session.text("RC.TXT")) == [REFUSED_STATUS],
          f"status {session.text('RC.TXT')!r}, not {REFUSED_STATUS}")
    output = session.file("OUT.TXT") or b""
    check_countdown(output, 1, refused=True)
    check(len(output) < 700, f"{len(output)} bytes for KESPA 1, not a few hundred")
    match = countdown_pattern(b"01", refused=True).match(output)
    if match:
        check_each_second_once(match.group(2), "tickling")
        check_each_second_once(match.group(4), "waiting")
    screen = session.file("SCREEN.BIN") or b""
    if check(len(screen) == 4002, f"screen copy of {len(screen)} bytes"):
        expected = log_as_read(1) + [""] * 14
        for number, (row, want) in enumerate(zip(screen_rows(screen), expected)):
            check(row == want.ljust(80), f"the log copied to the console, row {number + 1}: "
                                         f"{row.rstrip()!r}, expected {want!r}")


def case_commits(args):
    """When a log is committed to the disk (INT 21h AH = 68h on handle 1, counted by the
    stand-in): before the count starts, right after the watchdog request and after each new
    clock line (a fast disk: none is skipped); never on the console or NUL. (DOSBox 0.74 writes nothing through to the host file on a commit,
    so the restart itself cannot show the difference.)"""
    session = session_for(args, "commits")
    session.tool("WDTSTUB.COM")
    session.add("WDTSTUB restart > NUL", "KESPA 3 > OUT.TXT", "WDTSTUB report > REC.TXT",
                "WDTSTUB quick > NUL", "KESPA 1", "WDTSTUB report >> REC.TXT",
                "WDTSTUB quick > NUL", "KESPA 1 > NUL", "WDTSTUB report >> REC.TXT")
    session.run()
    records = re.findall(r"calls (\d+) ax \w+ bx \w+ restarts (\d+) ticks \d+ commits (\d+) "
                         r"before (\d+)", session.text("REC.TXT"))
    if not check(len(records) == 3, f"stand-in records {session.text('REC.TXT')!r}"):
        return
    output = session.file("OUT.TXT") or b""
    lines = re.findall(rb"Tickling WDT \d\d:\d\d:\d\d\r", output)
    check(output.startswith(BANNER) and 3 <= len(lines) <= 5,
          f"the restarted run's log: {output[:300]!r}")
    calls, restarts, commits, before = (int(n) for n in records[0])
    check((calls, restarts, before) == (1, 1, 1),
          f"restarted run: {calls} requests, {restarts} restarts, {before} commits before the "
          "request; expected 1, 1 and 1 (before the count starts)")
    check(commits == 2 + len(lines),
          f"{commits} commits for {len(lines)} clock lines: not one before the count, one right "
          "after the request and one after each line")
    for name, (calls, _, commits, before) in zip(["console", "NUL"], records[1:]):
        check((int(calls), int(commits)) == (1, 0),
              f"run on {name}: {calls} requests, {commits} commits; expected 1 and none")


def case_floppy(args):
    """A log on a floppy, whose commits take 1.5 s each (DOSSTUB floppy), and a BIOS whose
    watchdog restarts the machine (WDTSTUB restart): KESPA 3 > F.TXT is armed within one
    tick after the turn of a second, though the commit before the count takes 1.5 s; no
    failure report is in the file before the restart; commits of clock lines alone are
    skipped while the last commit's time has not passed again."""
    delay = 3
    runs = 3
    session = session_for(args, "floppy")
    session.tool("WDTSTUB.COM")
    session.tool("DOSSTUB.COM")
    # DOSSTUB in front of WDTSTUB: a commit waits, then reaches WDTSTUB's count and DOS.
    session.add("WDTSTUB restart > NUL", "DOSSTUB floppy > NUL")
    for run in range(runs):
        session.add(f"KESPA {delay} > F{run}.TXT")
        session.record_status("REC.TXT")
        # The report's own commit, at its end, must not count for the next run.
        session.add("WDTSTUB report >> REC.TXT", "WDTSTUB restart > NUL")
    session.run(90)
    records = re.findall(r"^status (\d+)\s*\r\ncalls (\d+) ax \w+ bx (\w+) restarts (\d+) "
                         r"ticks (\d+) commits (\d+) before (\d+) at (\w+) committed (-?\d+)",
                         session.text("REC.TXT"), re.M)
    if not check(len(records) == runs, f"stand-in records {session.text('REC.TXT')!r}"):
        return
    for run, (status, calls, bx, restarts, ticks, commits, before, at, committed) \
            in enumerate(records):
        what = f"run {run + 1}"
        check((int(status), calls, bx, restarts) == (RESTART_STATUS, "1", "0003", "1"),
              f"{what}: status {status}, {calls} requests, BX {bx}, {restarts} restarts")
        check_armed_at_turn(int(at, 16), what)
        # The restart comes at the first DOS call after 3 s; a commit under way delays it.
        check(54 <= int(ticks) <= 54 + 30, f"{what}: restart {ticks} ticks after the arming")
        output = session.file(f"F{run}.TXT") or b""
        lines = re.findall(rb"Tickling WDT \d\d:\d\d:\d\d\r", output)
        check(re.fullmatch(re.escape(BANNER + b"\r\nSystem will REBOOT in 03 seconds") +
                           rb"\r\nStart Time   " + TIME.encode() + rb"\r\n"
                           rb"(?:Tickling WDT \d\d:\d\d:\d\d\r)+", output),
              f"{what}: the log is not header, start time and clock lines: {output!r}")
        check(b"FAILED" not in output, f"{what}: a failure reported before the restart")
        # One commit before the count, one right after the request, and of the clock
        # lines only those a floppy leaves time for.
        # The start time is committed right after the arming, though the commit before
        # the count ended less than a commit's time before: WDTSTUB, behind DOSSTUB, sees
        # that commit when its 28 ticks have passed.
        check(28 <= int(committed) <= 28 + 2,
              f"{what}: the first commit after the arming ended {committed} ticks after it, "
              "not 28: it did not start right after the arming")
        check(int(before) == 1 and 2 <= int(commits) < 2 + len(lines),
              f"{what}: {commits} commits, {before} before the request, for {len(lines)} "
              "clock lines; expected 1 before, 1 after, and some clock lines' skipped")


def case_failure_commits(args):
    """An armed run that no restart ends (WDTSTUB record), its log on a floppy whose commits
    take 1.5 s (DOSSTUB floppy): the failure report (start + delay + 1) is committed within
    3 ticks of its second's turn, and no commit of clock lines comes after it: the waiting
    phase leaves no room for one that would not hold up the end (the program's end writes
    them); every waiting second shown once; ERRORLEVEL 2."""
    delay = 4
    session = session_for(args, "failure_commits")
    session.tool("WDTSTUB.COM")
    session.tool("DOSSTUB.COM")
    session.add("WDTSTUB record > NUL", "DOSSTUB floppy > NUL", "DOSSTUB report > NUL",
                f"KESPA {delay} > F.TXT")
    session.record_status("RC.TXT")
    session.add("DOSSTUB report > STUB.TXT", "WDTSTUB report > WDT.TXT")
    session.run(60)
    check(statuses(session.text("RC.TXT")) == [2], f"status {session.text('RC.TXT')!r}, not 2")
    output = session.file("F.TXT") or b""
    match = countdown_pattern(b"%02d" % delay, refused=False).match(output)
    if check(match, f"the log is not a whole failed run: {output[:300]!r}"):
        check_each_second_once(match.group(4), "waiting")
        waiting = [after(t, seconds_of_day(match.group(1))) for t in times_in(match.group(4))]
        check(waiting and waiting[-1] >= delay + countdown_end_after - 1,
              f"the last waiting second start + {waiting[-1] if waiting else None}")
    armed = re.search(r" at (\w+) ", session.text("WDT.TXT"))
    ticks = re.search(r"commit ticks((?: \w+)*)", session.text("STUB.TXT"))
    if not check(armed and ticks, f"stand-in reports {session.text('WDT.TXT')!r}, "
                                  f"{session.text('STUB.TXT')!r}"):
        return
    arming = int(armed.group(1), 16)
    commits = [int(t, 16) - arming for t in ticks.group(1).split()]
    turn = first_tick_of(dos_second(arming) + delay + countdown_report_after) - arming
    reports = [c for c in commits if turn <= c <= turn + 3]
    check(len(reports) == 1, f"commits began at ticks {commits} after the arming, none within 3 "
                             f"of the failure report's second's turn, {turn}")
    check(not [c for c in commits if c > turn + 3],
          f"commits began at ticks {commits} after the arming: a commit of clock lines after "
          f"the failure report's (at {turn}) leaves the end less rest than a commit takes")


NO_MEMORY = b"KESPA: not enough memory.\r\n"


def case_low_memory(args):
    """KESPA.COM loaded into 1200 paragraphs (MEMHOG holds the rest), fewer than its image
    and stack need: it says so and ends at once with ERRORLEVEL 3, touching nothing (no
    record, no BIOS call), and DOS's memory is whole after it (MEM runs)."""
    session = session_for(args, "low_memory")
    session.tool("MEMHOG.COM")
    session.tool("WDTSTUB.COM")
    session.add("WDTSTUB record > NUL", "MEMHOG 1200 > HOG.TXT", "KESPA 5 > OUT.TXT")
    session.record_status("RC.TXT")
    session.add("MEM > MEM.TXT", "WDTSTUB report > WDT.TXT")
    session.run()
    check(re.match(r"holding [0-9A-F]{4}h paragraphs, leaving 1200", session.text("HOG.TXT")),
          f"MEMHOG: {session.text('HOG.TXT')!r}")
    check(statuses(session.text("RC.TXT")) == [REFUSED_STATUS],
          f"status {session.text('RC.TXT')!r}, not {REFUSED_STATUS}")
    check(session.file("OUT.TXT") == NO_MEMORY,
          f"output {session.file('OUT.TXT')!r}, not {NO_MEMORY!r}")
    check(session.file(RECORD) is None, "a record was written")
    check(re.match(r"calls 0 ", session.text("WDT.TXT")),
          f"the BIOS was called: {session.text('WDT.TXT')!r}")
    check("free" in session.text("MEM.TXT").lower(),
          f"MEM after the run: {session.text('MEM.TXT')!r}")


def tick_stub_record(text):
    """The counts of each TICKSTUB report in text, in order."""
    return [{"dates": int(d, 16), "masked": int(m, 16), "slices": int(s, 16)}
            for d, m, s in re.findall(r"dates (\w+) masked (\w+) slices (\w+)", text)]


def case_idle(args):
    """Between two readings the countdown halts until the BIOS tick moves, and where the
    tick is stopped at the moment it looks (TICKSTUB mask: IRQ 0 masked from each clock
    reading to the next DOS call) it reads the clock back to back as before, and never
    halts for good. Either way the run is the same, every byte and its times. Counted:
    the date calls, two in each clock reading."""
    session = session_for(args, "idle")
    session.tool("TICKSTUB.COM")
    session.add("TICKSTUB count > NUL", "KESPA 0 > IDLE.TXT")
    session.record_status("RC.TXT")
    session.add("TICKSTUB report > REC.TXT", "TICKSTUB mask > NUL", "KESPA 0 > SPIN.TXT")
    session.record_status("RC.TXT")
    session.add("TICKSTUB report >> REC.TXT")
    session.run(limit=60)
    check(statuses(session.text("RC.TXT")) == [REFUSED_STATUS, REFUSED_STATUS],
          f"statuses {session.text('RC.TXT')!r}, not {REFUSED_STATUS} twice: a run that "
          "hangs never ends")
    for name in ("IDLE.TXT", "SPIN.TXT"):
        check_countdown(session.file(name) or b"", 0, refused=True)
    records = tick_stub_record(session.text("REC.TXT"))
    if not check(len(records) == 2, f"TICKSTUB records {session.text('REC.TXT')!r}"):
        return
    idle, spin = records
    # A back-to-back countdown reads the clock tens of thousands of times a second; one that
    # waits for the tick, about 18 times, after up to a tick of reading until it has seen
    # the tick move. The counts stop at FFFFh.
    check(idle["dates"] < 8000 and idle["masked"] == 0,
          f"run with a working tick: {idle}; expected fewer than 8000 date calls in 7 s")
    check(spin["dates"] > 20000 and spin["masked"] > 20000,
          f"run with the tick stopped at each look: {spin}; expected the clock read back to "
          "back, more than 20000 date calls")
    check(idle["slices"] == spin["slices"] == 1,
          f"time-slice releases {idle['slices']}, {spin['slices']}: DOSBox offers none, so "
          "only the one that asks whether it is offered")


RECORD = "LASTRUN.TXT"
WATCHDOG_LINE = b"watchdog BIOS INT 15h C3h"


def record_lines(record):
    """The lines of a run record, which must end with a line end: a restart cuts none of the
    record that DOS had on the disk, DOSBox's files being closed when the program ends."""
    if not check(record.endswith(b"\n"), f"the record does not end with a line end: {record!r}"):
        return []
    return record[:-1].split(b"\n")


def check_restarted_record(record, output, delay, what):
    """A record of a run that the stand-in restarted: the header, the arming and the start
    as the log shows it, then one "at" line a second up to the restart, each telling the
    commit before it (DOSBox's commits take no time: none is skipped), and nothing after.
    Returns the last second on record, or None."""
    lines = record_lines(record)
    header = [b"kespa-record 1", b"delay %d" % delay, WATCHDOG_LINE]
    if not check(lines[:3] == header and len(lines) >= 6,
                 f"{what}: record {record!r} does not start with {header}"):
        return None
    begin = re.fullmatch(rb"begin (\d+)", lines[3])
    start = re.fullmatch(rb"start (\d+) (\d{4}-\d\d-\d\d)T" + TIME.encode(), lines[5])
    if not check(begin and lines[4] == b"armed" and start,
                 f"{what}: record lines 4-6 {lines[3:6]!r}, not begin, armed and start"):
        return None
    check(0 <= int(start.group(1)) - int(begin.group(1)) <= 2,
          f"{what}: start {start.group(1)} not within 2 s after begin {begin.group(1)}")
    today = datetime.date.today()
    days = {str(today + datetime.timedelta(days=n)).encode() for n in (-1, 0)}
    check(start.group(2) in days, f"{what}: start date {start.group(2)!r}, not the date today")
    shown = re.search(rb"Start Time   " + TIME.encode(), output)
    check(shown and shown.group(1) == start.group(3),
          f"{what}: start time on record {start.group(3)!r}, the log's "
          f"{shown.group(1) if shown else None!r}")
    seconds = [re.fullmatch(rb"at (\d+) (-?\d+)", line) for line in lines[6:]]
    if not check(all(seconds), f"{what}: not only \"at\" lines after the start: {lines[6:]!r}"):
        return None
    pairs = [(int(m.group(1)), int(m.group(2))) for m in seconds]
    expected = [(n, n - 1) for n in range(len(pairs))]
    check(pairs == expected, f"{what}: seconds and their commits {pairs}, not {expected}")
    # The restart comes at the first DOS call after the delay, which may be the clock line's
    # write or the record's own.
    ticklings = len(re.findall(rb"Tickling WDT \d\d:\d\d:\d\d\r", output))
    check(ticklings - 1 <= len(pairs) <= ticklings and delay - 1 <= len(pairs) - 1 <= delay,
          f"{what}: {len(pairs)} seconds on record, {ticklings} clock lines in the log, for "
          f"a restart {delay} s after the start")
    return pairs[-1][0] if pairs else None


def case_record_restart(args):
    """The run record after the stand-in's "restart": LASTRUN.TXT beside KESPA.COM, started
    from its own folder and by its path from another one, holds the run up to the restart;
    KESPA /L then says it passed, with ERRORLEVEL 0."""
    delay = 2
    session = session_for(args, "record_restart")
    session.tool("WDTSTUB.COM")
    session.copy(args.kespa, "TOOLS/KESPA.COM")
    (session.drive / "WORK").mkdir()
    session.add("WDTSTUB restart > NUL", f"KESPA {delay} > OWN.TXT")
    session.record_status("RC.TXT")
    session.add("CD WORK", f"C:\\TOOLS\\KESPA.COM {delay} > C:\\PATH.TXT")
    session.record_status("C:\\RC.TXT")
    session.add("C:\\TOOLS\\KESPA /L > C:\\VPATH.TXT")
    session.record_status("C:\\RC.TXT")
    session.add("CD \\", "KESPA /L > VOWN.TXT")
    session.record_status("RC.TXT")
    session.run()
    check(statuses(session.text("RC.TXT")) == [RESTART_STATUS, RESTART_STATUS, 0, 0],
          f"statuses {session.text('RC.TXT')!r}: expected both runs restarted (99), then "
          "both verdicts passed (0)")
    check(not (session.drive / "WORK").exists() or not any((session.drive / "WORK").iterdir()),
          "a record in the current folder C:\\WORK, not beside C:\\TOOLS\\KESPA.COM")
    for what, folder, log, verdict in (("started in its folder", session.drive, "OWN.TXT",
                                        "VOWN.TXT"),
                                       ("started by its path", session.drive / "TOOLS",
                                        "PATH.TXT", "VPATH.TXT")):
        path = next((p for p in folder.iterdir() if p.name.upper() == RECORD), None)
        if not check(path is not None, f"{what}: no {RECORD} beside KESPA.COM in {folder}"):
            continue
        record = path.read_bytes()
        output = session.file(log) or b""
        last = check_restarted_record(record, output, delay, what)
        start = re.search(rb"^start \d+ (\S+)$", record, re.M)
        line = re.search(rb"^kespa-verdict .*$", session.file(verdict) or b"", re.M)
        expected = (rb"kespa-verdict passed delay=%d start=%s restarted=%d\.\.(\d+) restart=\d+(?:\.\d)?\r" %
                    (delay, start.group(1) if start else b"?", last if last is not None else -1))
        match = line and re.fullmatch(expected, line.group(0))
        # The verdict's bracket ends at the verdict's own start, a few seconds later.
        if check(match, f"{what}: verdict {line.group(0) if line else None!r}, not "
                        f"{expected!r}"):
            check(last <= int(match.group(1)) <= last + 10,
                  f"{what}: the restart's bracket ends {match.group(1)} s after the start")


# Records as a run leaves them (app/kespa.h), for the verdict: the header of a run of 10 s
# started long ago, each second committed before the next.
RECORD_HEADER = ("kespa-record 1\ndelay 10\nwatchdog BIOS INT 15h C3h\nbegin 1000000000\n")
RECORD_START = "start 1000000001 2001-09-09T01:46:41\n"
STARTED = "delay=10 start=2001-09-09T01:46:41"


def seconds_on_record(first, last):
    return "".join(f"at {n} {n - 1 if n else -1}\n" for n in range(first, last + 1))


def refused_record():
    return (RECORD_HEADER + "refused 86 most PC BIOSes lack it\n" + RECORD_START +
            seconds_on_record(0, 10) + "failed 11 10\n" + seconds_on_record(12, 16) +
            "end 17 16\n")


# Each case: its folder, the command as typed, the record beside KESPA.COM there (None:
# none), the verdict line expected, the ERRORLEVEL, and a line that must come before it.
VERDICT_CASES = [
    ("PASSED", "KESPA /L", RECORD_HEADER + "armed\n" + RECORD_START + seconds_on_record(0, 9),
     rf"kespa-verdict passed {STARTED} restarted=9\.\.\d+ restart=\d+(?:\.\d)?", 0,
     "PASSED: the watchdog restarted the machine when the delay ran out."),
    ("LATE", "kespa /l", RECORD_HEADER + "armed\n" + RECORD_START + seconds_on_record(0, 10) +
     "failed 11 10\n" + "at 12 11\n",
     rf"kespa-verdict late {STARTED} restarted=12\.\.\d+ restart=\d+(?:\.\d)? failed=11", 4, "RESTARTED LATE: .*"),
    ("EARLY", "KESPA --last", RECORD_HEADER + "armed\n" + RECORD_START + seconds_on_record(0, 3),
     rf"kespa-verdict early {STARTED} restarted=3\.\.\d+ restart=\d+(?:\.\d)?", 4, "RESTARTED EARLY: .*"),
    # Written with CR LF, as a DOS editor would.
    ("FAILED", "KESPA /l", (RECORD_HEADER + "armed\n" + RECORD_START + seconds_on_record(0, 10) +
                           "failed 11 10\n" + seconds_on_record(12, 16) + "end 17 16\n"
                           ).replace("\n", "\r\n"),
     rf"kespa-verdict failed {STARTED} end=17", 2, "FAILED: the run reached its end: .*"),
    ("REFUSED", "kespa /L", refused_record(), rf"kespa-verdict refused {STARTED} reason=86", 3,
     re.escape(NO_SERVICE.decode().rstrip())),
    ("ABSENT", "KESPA /L", None, r"kespa-verdict none why=no-record", 5,
     r"NO VERDICT: there is no record of a run here\."),
    ("GARBAGE", "KESPA /L", "hello, world\n\x00\xff\n", r"kespa-verdict none why=unreadable", 5,
     r"NO VERDICT: the record cannot be read\."),
    ("NEWER", "KESPA /L", "kespa-record 2\ndelay 10\nsomething new\n",
     r"kespa-verdict none delay=10 why=newer-format", 5, r"NO VERDICT: the record was written by a newer kespa\."),
]


def record_verdict_status(session, file):
    """Batch lines that append "status N" for the verdict's ERRORLEVEL, 0 to 5, and 1 or 99
    of a run that was not one."""
    for n in range(6):
        session.add(f"IF ERRORLEVEL {n} IF NOT ERRORLEVEL {n + 1} ECHO status {n} >> {file}")
    session.add(f"IF ERRORLEVEL 6 ECHO status 6 or more >> {file}")


def case_verdicts(args):
    """KESPA /L (any case, or --last) on a record of each kind beside KESPA.COM, started by
    its path from C:\\, whose own LASTRUN.TXT is another run's: the verdict line and the
    ERRORLEVEL of each, in one session."""
    session = session_for(args, "verdicts")
    session.copy(args.kespa, "KESPA.COM")
    # The current folder's record tells of a pass: a verdict read from there is wrong.
    (session.drive / RECORD).write_bytes(VERDICT_CASES[0][2].encode("latin-1"))
    for folder, command, record, *_ in VERDICT_CASES:
        session.copy(args.kespa, f"{folder}/KESPA.COM")
        if record is not None:
            (session.drive / folder / RECORD).write_bytes(record.encode("latin-1"))
        session.add(f"ECHO case {folder}>> RC.TXT", f"C:\\{folder}\\{command} > {folder}.OUT")
        record_verdict_status(session, "RC.TXT")
    session.run()
    results = dict(re.findall(r"^case (\w+)\s*\r\nstatus (\d+)", session.text("RC.TXT"), re.M))
    for folder, command, _, line, status, before in VERDICT_CASES:
        what = f"{folder.lower()} ({command})"
        check(results.get(folder) == str(status),
              f"{what}: ERRORLEVEL {results.get(folder)}, not {status}")
        output = (session.file(f"{folder}.OUT") or b"").decode("latin-1")
        check(output.endswith("\r\n") and "\n" not in output.replace("\r\n", ""),
              f"{what}: output lines not ended with CR LF: {output!r}")
        lines = output.split("\r\n")
        found = [n for n, text in enumerate(lines) if re.fullmatch(line, text)]
        check(found == [len(lines) - 2], f"{what}: no verdict line {line!r} last in {output!r}")
        check(any(re.fullmatch(before, text) for text in lines[:-2]),
              f"{what}: no line {before!r} before the verdict line in {output!r}")
        # The restart came before this program's start, DOS's stand-in for the boot: the
        # bracket ends at the clock now, in local time as DOS keeps it (within a day of UTC).
        bracket = re.search(r" restarted=\d+\.\.(\d+)", output)
        if bracket:
            now = time.time() - 1000000001
            check(abs(int(bracket.group(1)) - now) < 86400,
                  f"{what}: the restart's bracket ends {bracket.group(1)} s after the start, "
                  f"not about {now:.0f} (the clock now)")
    # Reading changes no record.
    for folder, _, record, *_ in VERDICT_CASES:
        if record is not None:
            kept = (session.drive / folder / RECORD).read_bytes()
            check(kept == record.encode("latin-1"), f"{folder}: the record changed: {kept!r}")


def case_record_unwritable(args):
    """KESPA.COM on a medium where its record cannot be written: a read-only drive (DOSBox's
    CD-ROM drive, which refuses with a DOS error) and a write-protected floppy (DOSSTUB
    protect: a critical error, which the shell's handler would answer with "Abort, Retry,
    Fail?" on the screen). Each run is the same as from a writable folder: every byte of the
    log of KESPA 0 and ERRORLEVEL 3, the screen of KESPA 1 up to its restart and
    ERRORLEVEL 99; and no prompt came. The older record of a pass there is left as it was,
    and never answers for these runs: KESPA /L after them gives no verdict (ERRORLEVEL 5).
    The drive made writable in the same boot: the next run's own record answers (its
    restart came at once: before the arming reached it)."""
    session = session_for(args, "record_unwritable")
    session.tool("WDTSTUB.COM")
    session.tool("DOSSTUB.COM")
    session.tool("SCRNCOPY.COM")
    session.copy(args.kespa, "DISK/KESPA.COM")
    session.copy(args.kespa, "FLOPPY/KESPA.COM")
    read_only = session.root / "cdrom"
    read_only.mkdir()
    shutil.copyfile(args.kespa, read_only / "KESPA.COM")
    older = VERDICT_CASES[0][2].encode("latin-1")
    (read_only / RECORD).write_bytes(older)
    (session.drive / "FLOPPY" / RECORD).write_bytes(older)
    # Each medium, and the line a run there says why it has no record on ("" none).
    media = [("writable", "C:\\DISK", ""),
             ("read-only", "D:", "D:\\LASTRUN.TXT: path not found (read-only drive?)"),
             ("protected", "C:\\FLOPPY", "C:\\FLOPPY\\LASTRUN.TXT: the disk is write-protected")]
    # DOSSTUB after WDTSTUB, so that its report finds it.
    session.add("WDTSTUB quick > NUL", "DOSSTUB protect C:\\FLOPPY\\ > NUL",
                f'MOUNT D "{read_only}" -t cdrom > NUL', "DOSSTUB report > NUL")
    for number, (name, folder, _) in enumerate(media):
        session.add(f"ECHO case {name}>> RC.TXT", f"{folder}\\KESPA.COM 0 > LOG{number}.TXT")
        session.record_status("RC.TXT")
        session.add(f"{folder}\\KESPA.COM 1")
        session.record_status("RC.TXT")
        session.add(f"SCRNCOPY SCREEN{number}.BIN", f"DOSSTUB report > STUB{number}.TXT",
                    f"{folder}\\KESPA.COM /L > VERDICT{number}.TXT")
        record_verdict_status(session, "RC.TXT")
    # The same drive made writable in the same boot: the mark of the run before no longer
    # answers once a run has begun its record there.
    # Another record than the marked one's is read as it is.
    session.add("C:\\DISK\\KESPA.COM /L > DISK.TXT")
    writable = session.root / "writable"
    writable.mkdir()
    shutil.copyfile(args.kespa, writable / "KESPA.COM")
    session.add("D:\\KESPA.COM 1 > NUL", "MOUNT -u D > NUL", f'MOUNT D "{writable}" > NUL',
                "ECHO case remounted>> RC.TXT", "D:\\KESPA.COM 1 > NUL")
    session.record_status("RC.TXT")
    session.add("D:\\KESPA.COM /L > REMOUNT.TXT")
    record_verdict_status(session, "RC.TXT")
    session.run(60)
    remounted = re.search(r"^case remounted\s*\r\nstatus (\d+)\s*\r\nstatus (\d+)",
                          session.text("RC.TXT"), re.M)
    verdict = re.search(r"kespa-verdict .*why=(\S+)", session.text("REMOUNT.TXT"))
    check(remounted and remounted.groups() == (str(RESTART_STATUS), "5") and verdict and
          verdict.group(1) == "before-arming",
          f"D: made writable: statuses {remounted.groups() if remounted else None}, verdict "
          f"{verdict.group(0) if verdict else None}; expected the run's own record's: "
          "why=before-arming, 5")
    disk = re.search(r"kespa-verdict .*why=(\S+)", session.text("DISK.TXT"))
    check(disk and disk.group(1) == "before-arming",
          f"C:\\DISK's record read while another is marked: {session.text('DISK.TXT')!r}")
    results = dict(re.findall(r"^case (\S+)\s*\r\n(status \d+\s*\r\nstatus \d+)",
                              session.text("RC.TXT"), re.M))
    verdicts = dict(re.findall(r"^case (\S+)\s*\r\n(?:status \d+\s*\r\n){2}status (\d+)",
                               session.text("RC.TXT"), re.M))
    for number, (name, *_) in enumerate(media[1:], 1):
        verdict = re.search(r"kespa-verdict (\S+)", session.text(f"VERDICT{number}.TXT"))
        check(verdicts.get(name) == "5" and verdict and verdict.group(1) == "none",
              f"{name}: KESPA /L after the runs: ERRORLEVEL {verdicts.get(name)}, "
              f"{verdict.group(0) if verdict else None}; expected no verdict, 5 (the older "
              "record of a pass must not answer for them)")
    screen_expected = ["", "Watch Dog Timer Tickle Test", "", "System will REBOOT in 01 seconds",
                       "Start Time   ##:##:##"] + [""] * 20
    for number, (name, folder, why) in enumerate(media):
        check(statuses(results.get(name, "")) == [REFUSED_STATUS, RESTART_STATUS],
              f"{name}: statuses {results.get(name)!r}, not {REFUSED_STATUS} and "
              f"{RESTART_STATUS}")
        check_countdown(session.file(f"LOG{number}.TXT") or b"", 0, refused=True,
                        no_record=why.encode())
        expected = screen_expected[:4] + ([f"No record of this run: {why}"] if why else []) + \
            screen_expected[4:]
        screen = session.file(f"SCREEN{number}.BIN") or b""
        if check(len(screen) == 4002, f"{name}: screen copy of {len(screen)} bytes"):
            for row, (text, want) in enumerate(zip(screen_rows(screen), expected)):
                check(text == want.ljust(80),
                      f"{name}: screen row {row + 1}: {text.rstrip()!r}, expected {want!r}")
    records = {name: next((p for p in place.iterdir() if p.name.upper() == RECORD), None)
               for name, place in (("writable", session.drive / "DISK"),
                                   ("read-only", read_only),
                                   ("protected", session.drive / "FLOPPY"))}
    written = records["writable"]
    check(written is not None and written.read_bytes().startswith(b"kespa-record 1\ndelay 1\n"),
          f"writable: record {written.read_bytes() if written else None!r}, not the last run's")
    for name in ("read-only", "protected"):
        kept = records[name].read_bytes() if records[name] else None
        check(kept == older, f"{name}: the older record changed: {kept!r}")
    stubs = [stub_record(session.text(f"STUB{number}.TXT")) for number in range(len(media))]
    critical = [re.search(r"critical (\d+) prompts (\d+) answer (-?\d+)",
                          session.text(f"STUB{number}.TXT")) for number in range(len(media))]
    if check(all(stubs) and all(critical), f"DOSSTUB reports {critical}"):
        counts = [tuple(int(n) for n in m.groups()) for m in critical]
        # Both runs from the floppy create the record once each; each critical error is
        # answered Fail by KESPA.COM's own handler, none by the shell's.
        check(counts[0][0] == counts[1][0] == 0 and counts[2] == (2, 0, 3),
              f"critical errors, prompts and the last answer: {counts}; expected none on the "
              "disk and the read-only drive, and on the floppy 2 failed by KESPA.COM with no "
              "prompt")


# What each word asks for: the help, the version alone, or (a word close to them) a test
# run, whose delay is then 0: refused without the BIOS call, ERRORLEVEL 3.
HELP_CASES = [("/?", "help"), ("-?", "help"), ("--HELP", "help"), ("-h", "help"),
              ("--version", "version"), ("/?x", "run"), ("--helpx", "run")]
# A record that no help or version run may touch.
KEPT_RECORD = RECORD_HEADER + RECORD_START + "at 1 0\n"


def case_help(args):
    """KESPA /?, -?, --help, -h and --version explain and end with ERRORLEVEL 0, touching
    nothing: no INT 15h C3h call (WDTSTUB), no screen clear (COMSPEC names FAKECMD, which
    logs each start), no record written beside KESPA.COM or changed there. A word close to
    them still runs the test."""
    session = session_for(args, "help")
    session.tool("WDTSTUB.COM")
    session.tool("FAKECMD.COM")
    session.add("WDTSTUB record > NUL", "SET COMSPEC=C:\\FAKECMD.COM")
    for index, (word, _) in enumerate(HELP_CASES):
        session.copy(args.kespa, f"H{index}/KESPA.COM")
        if index % 2 == 0:
            (session.drive / f"H{index}" / RECORD).write_bytes(KEPT_RECORD.encode("latin-1"))
        session.add(f"ECHO case {index}>> C:\\FAKECMD.TXT", f"ECHO case {index}>> RC.TXT",
                    f"C:\\H{index}\\KESPA.COM {word} > H{index}.OUT")
        session.record_status("RC.TXT")
        session.add("WDTSTUB report >> RC.TXT")
    session.run()
    results = dict((int(n), (int(status), int(calls))) for n, status, calls in re.findall(
        r"^case (\d+)\s*\r\nstatus (\d+)\s*\r\ncalls (\d+)", session.text("RC.TXT"), re.M))
    cleared = session.text("FAKECMD.TXT").split("case ")[1:]
    cleared = {int(part.split()[0]): part.count("|") for part in cleared}
    first = f"KESPA {args.kespa_version}: hardware watchdog test"
    for index, (word, asks) in enumerate(HELP_CASES):
        status, calls = results.get(index, (None, None))
        output = (session.file(f"H{index}.OUT") or b"").decode("latin-1")
        record = next((entry.read_bytes() for entry in (session.drive / f"H{index}").iterdir()
                       if entry.name.upper() == RECORD), None)
        if asks == "run":
            check((status, calls, cleared.get(index)) == (REFUSED_STATUS, 0, 1),
                  f"{word}: ERRORLEVEL {status}, {calls} BIOS calls, {cleared.get(index)} "
                  "screen clears; expected the refused 0 s run: 3, none, one")
            check(BANNER.decode("latin-1") in output, f"{word}: not the test's output: "
                                                      f"{output[:80]!r}")
            continue
        check((status, calls, cleared.get(index)) == (0, 0, 0),
              f"{word}: ERRORLEVEL {status}, {calls} BIOS calls, {cleared.get(index)} screen "
              "clears; expected 0, none, none")
        kept = KEPT_RECORD.encode("latin-1") if index % 2 == 0 else None
        check(record == kept, f"{word}: the record beside KESPA.COM is {record!r}, not {kept!r}")
        if asks == "version":
            check(output == f"KESPA {args.kespa_version}\r\n", f"{word}: wrote {output!r}")
            continue
        lines = output.split("\r\n")
        check(output.endswith("\r\n") and "\n" not in output.replace("\r\n", ""),
              f"{word}: lines not ended with CR LF: {output!r}")
        check(lines[0] == first, f"{word}: first line {lines[0]!r}, not {first!r}")
        check(any("KESPA /L" in line for line in lines),
              f"{word}: no line names KESPA /L: {output!r}")


CLAMP = b"\r\nDelay Value greater than 255, truncating to 255 seconds.\r\n"


def case_longest(args):
    """The longest test, KESPA 300: clamped to 255, the report at 256 s, the end at 262 s."""
    session = refused_run(args, "longest", 300, limit=262 + 60)
    path = session.path("OUT.TXT")
    if not check(path is not None, "OUT.TXT was not written"):
        return
    with open(path, "rb") as log:
        output = folded(log)
    path.unlink()
    if check(output.startswith(CLAMP), f"no clamp notice first: {output[:120]!r}"):
        check_countdown(output[len(CLAMP):], 255, refused=True)


CASES = {name[5:]: function for name, function in globals().items() if name.startswith("case_")}


def dosbox_ready(args):
    if shutil.which("dosbox") is None:
        print("FAIL: dosbox is not installed (scripts/test-packages lists it)")
        return 1
    return None


if __name__ == "__main__":
    sys.exit(dos_case_script(__doc__.splitlines()[0], CASES, ["--kespa-version"], dosbox_ready))
