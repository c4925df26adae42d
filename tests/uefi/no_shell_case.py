#!/usr/bin/env python3
"""One case of KESPA.EFI started without a shell (from the stick image, or from a boot
entry with optional data), or with its output redirected in the shell: what the screen
showed, what the log file held after the guest ended, and when the firmware reset it.

stick_armed   KESPA-USB.IMG as the only (USB) disk, DELAY.TXT says 3: the reset about 3 s
              after the start time; KESPA.LOG on the stick holds banner, start time and
              every second up to the reset.
stick_zero    DELAY.TXT says 0: refused, the whole failed run on the screen and in
              KESPA.LOG; 10 s after the run nothing else came (no next boot option); a
              key ends the wait and the boot manager goes on.
stick_none    no DELAY.TXT: the usage lines and a line naming the file stay 10 s, until
              the key; delay_windows the same with Windows' DELAY.TXT.txt on the stick.
entry_armed   a boot entry made with bcfg, optional data "3" (UCS-2), on a kept variable
              store: the next boot arms from it, reset about 3 s after the start time.
entry_help    a boot entry whose optional data is "/?": the help, held until a key, nothing
              armed (no reset), no record; after the key the boot manager goes on.
entry_odd     optional data of 3 bytes, entry_binary binary bytes: the usage lines, held
              until a key, though a DELAY.TXT beside the program says 3.
shell_log     KESPA.EFI 3 > FS0:\\WDT.LOG: after the reset the file (UCS-2) holds every
              second up to it; shell_log_ascii the same with >a (ASCII);
shell_log_zero  KESPA.EFI 0 > FS0:\\WDT0.LOG: the whole run, each second once.
stick_verdict  DELAY.TXT says 3, three boots of the stick: the first tests and is reset;
              the second shows the verdict (PASSED, the kespa-verdict line, what to do
              next), arms nothing (no reset in 30 s), marks the record shown and goes on
              at a key; the third tests again.
verdict_held  a record of a run that a restart ended beside KESPA.EFI, started as a boot
              option is (HOLDWDT.EFI): the verdict stays 35 s, no reset, until the key.
delay_*       DELAY.TXT holds no delay ("1O", "abc", "-5"): the usage lines and a line
              naming what the file held, nothing armed (no reset), held until a key.
held_usage    KESPA.EFI started as a boot option is (HOLDWDT.EFI: no shell parameters, the
              firmware's watchdog running 20 s), without a delay: the usage lines (and
              the note that no DELAY.TXT is there) stay
              35 s, no reset, until the key. (A refusal cannot be shown so: the shell is
              there, and the nested shell that clears the screen stops the watchdog
              itself at its start.)
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "harness"))
import qemu_session  # noqa: E402
import uefi_vm  # noqa: E402
from checks import after, check, report  # noqa: E402

banner = b"\r\nWatch Dog Timer Tickle Test\r\n"
refusal = b"INT 15 function C3 01 failed CF = 1"
usage_text = b"\r\nCommand Line Error: \r\nFormat: KESPA <secs>  i.e KESPA 10"
# What the second boot of the stick shows below the verdict.
next_step = (b"\r\nPress a key to go on: the next boot from here runs the test again.\r\n"
             b"To stop testing, take the stick out or remove the boot entry:\r\n"
             b"bcfg boot rm N in the UEFI shell, efibootmgr -b XXXX -B on Linux.")
passed_sentence = b"PASSED: the watchdog restarted the machine when the delay ran out."
# Long enough for a test of 3 s to have been armed and reset the guest.
verdict_hold = 30
# The delay file as saved (its name, its bytes; None: none) and the note below the usage
# lines.
delay_rows = {
    "delay_1O": ("DELAY.TXT", b"1O\r\n", b'DELAY.TXT holds "1O": digits only, e.g. 10'),
    "delay_abc": ("DELAY.TXT", b"abc", b'DELAY.TXT holds "abc": digits only, e.g. 10'),
    "delay_minus5": ("DELAY.TXT", b"-5\r\n", b'DELAY.TXT holds "-5": digits only, e.g. 10'),
    "stick_none": (None, None,
                   b"No DELAY.TXT on this volume: it holds the delay, digits only, e.g. 10"),
    "delay_windows": ("DELAY.TXT.txt", b"10\r\n",
                      b"No DELAY.TXT on this volume, but DELAY.TXT.txt: rename it DELAY.TXT"),
}
last_waiting = re.compile(rb"Waiting 5 more seconds:\r\n( {13}[0-9:]{8}\r)+$")
held_seconds = 10
# HOLDWDT.EFI's stand-in for the boot manager's 5 minutes is 20 s: a hold well past it.
boot_manager_hold = 35
volume_offset = 1024 * 1024  # the stick's partition starts at 1 MiB
# Optional data of the boot entry cases: a cut character, and another loader's bytes.
option_rows = {
    "entry_odd": b"3\x00\x00",
    "entry_binary": b"3\x00\xff\xfe\x01\x02\x00\x00",
}


def mtools(command, image, *arguments, offset=0, **options):
    environment = dict(os.environ, MTOOLS_SKIP_CHECK="1")
    return subprocess.run([command, "-i", "%s@@%d" % (image, offset)] + list(arguments),
                          env=environment, **options)


read_file = uefi_vm.read_file


def show(result):
    qemu_session.show(uefi_vm.screen_lines(result["serial"]), result)


def clock_seconds(log, label):
    """The times of the clock lines "<label>hh:mm:ss" in the log, in order."""
    return [match.decode() for match in re.findall(re.escape(label) + rb"([0-9:]{8})", log)]


def check_every_second(times, first, last_at_least, what):
    """times: each second once, from first on, without a gap, up to last_at_least or
    later."""
    check(times != [], "%s: no clock lines" % what)
    if not times:
        return
    steps = [after(b, a) for a, b in zip(times, times[1:])]
    check(times[0] == first, "%s: the first clock line is %s, not %s" % (what, times[0], first))
    check(all(step == 1 for step in steps), "%s: not each second once: %s" % (what, times))
    check(after(times[-1], first) >= last_at_least,
          "%s: the clock lines end %d s after the start, before %d s" %
          (what, after(times[-1], first), last_at_least))


def check_armed_log(log, delay, what):
    """A log of a run that the reset ended: banner, notice, start time, every second."""
    check(log is not None, "%s: no log file" % what)
    log = log or b""
    print("%s holds %d bytes: %r" % (what, len(log), log))
    plain = uefi_vm.plain(log)
    check(banner in plain, "%s: no banner" % what)
    match = re.search(rb"\r\nSystem will REBOOT in %02d seconds\r\nStart Time   ([0-9:]{8})\r\n"
                      % delay, plain)
    check(match is not None, "%s: no reboot notice and start time" % what)
    check(refusal not in plain and b"WDT FAILED" not in plain,
          "%s: refused or failed" % what)
    if match:
        check_every_second(clock_seconds(plain, b"Tickling WDT "), match.group(1).decode(),
                           delay - 1, what)
    return match.group(1).decode() if match else None


def check_failed_log(log, what):
    """A log of a refused run: the refusal, the failure report, every second once up to
    the end of the waiting lines, 6 or 7 s after the start."""
    print("%s holds %d bytes: %r" % (what, len(log), log))
    plain = uefi_vm.plain(log)
    check(refusal in plain and b"WDT FAILED   " in plain and
          last_waiting.search(plain) is not None, "%s: not the whole failed run" % what)
    start = re.search(rb"Start Time   ([0-9:]{8})\r\n", plain)
    if not check(start is not None, "%s: no start time" % what):
        return
    first = start.group(1).decode()
    check_every_second(clock_seconds(plain, b"Tickling WDT "), first, 0,
                       what + ", tickling lines")
    waiting = clock_seconds(plain, b" " * 13)
    check_every_second(waiting, waiting[0] if waiting else "", 0, what + ", waiting lines")
    check(waiting != [] and after(waiting[-1], first) >= 6,
          "%s: the waiting lines end early: %s" % (what, waiting))


def check_reset_time(result, delay):
    start = uefi_vm.line_arrival(result, "Start Time   ")
    reset = uefi_vm.shutdown_time(result)
    check(uefi_vm.shutdowns(result) == ["guest-reset"],
          "no platform reset: %s" % uefi_vm.shutdowns(result))
    if not check(start is not None and reset is not None, "no start-time line or no reset"):
        return
    print("From the start-time line to the platform reset: %.3f s" % (reset - start))
    check(delay - 1.0 <= reset - start <= delay + 2.0,
          "the reset came %.2f s after the start, not about %d s" % (reset - start, delay))


def boot_held(drives, shown, quiet=held_seconds, done=b"BdsDxe: ", **options):
    """Boots until the program's text matches shown (a regex on the plain text), presses a
    key once nothing more has come for quiet seconds and quits once done comes after it
    (the boot manager speaking again). Returns the result and the serial length when the
    key was pressed (None if never)."""
    state = {"watcher": None, "length": 0, "last_read": 0.0, "key_at": None, "done": False}

    def press_when_quiet(guest):
        while not state["done"]:
            if time.time() - state["last_read"] >= quiet:
                state["key_at"] = state["length"]
                guest["process"].stdin.write(b"\r")
                guest["process"].stdin.flush()
                return
            time.sleep(0.1)

    def on_guest(serial, guest):
        state["length"] = len(serial)
        state["last_read"] = time.time()
        if state["watcher"] is None and re.search(shown, uefi_vm.plain(after_boot_manager(
                serial))):
            state["watcher"] = threading.Thread(target=press_when_quiet, args=[guest])
            state["watcher"].start()

    def quit_when(serial):
        return state["key_at"] is not None and done in serial[state["key_at"]:]

    try:
        result = uefi_vm.boot_machine(drives, time_limit=120, quit_when=quit_when,
                                      on_guest=on_guest, **options)
    finally:
        state["done"] = True
        if state["watcher"] is not None:
            state["watcher"].join()
    return result, state["key_at"]


def after_boot_manager(serial):
    """The serial bytes after the last "BdsDxe: starting" line: the program's text."""
    start = serial.rfind(b"BdsDxe: starting")
    return serial[serial.find(b"\r\n", start) + 2:] if start >= 0 else b""


def check_held(result, key_at, shown, what, done=b"BdsDxe: "):
    """The screen still ended with shown when the key was pressed, nothing having come for
    the quiet time, and done (the boot manager going on) came after the key."""
    if not check(key_at is not None, "%s: the text to hold never came" % what):
        return
    before_key = result["serial"][:key_at]
    check(re.search(shown, uefi_vm.plain(after_boot_manager(before_key))) is not None,
          "%s: not on the screen any more when the key came" % what)
    last_read = max(moment for offset, moment in result["reads"] if offset <= key_at)
    later = [moment for offset, moment in result["reads"] if offset > key_at]
    if check(later != [], "%s: nothing happened after the key" % what):
        print("%s: the screen held %.1f s, until the key" % (what, later[0] - last_read))
    after_key = uefi_vm.plain(result["serial"][key_at:])
    print("After the key: %r" % after_key[:300])
    check(done in after_key, "%s: %r did not come after the key" % (what, done))


def stick(directory, image, delay_text, name="DELAY.TXT"):
    copy = os.path.join(directory, "stick.img")
    shutil.copyfile(image, copy)
    mtools("mdel", copy, "::/DELAY.TXT", offset=volume_offset, check=True)
    if delay_text is not None:
        path = os.path.join(directory, "delay-file")
        with open(path, "wb") as target:
            target.write(delay_text)
        mtools("mcopy", copy, path, "::/" + name, offset=volume_offset, check=True)
    return copy


def run_stick_armed(image, directory):
    disk = stick(directory, image, b"3\r\n")
    result = uefi_vm.boot_machine(uefi_vm.usb_stick(disk), time_limit=90)
    show(result)
    check_reset_time(result, 3)
    output = after_boot_manager(result["serial"])
    check(output.startswith(banner), "the program's text does not start with the banner")
    log = read_file(disk, "KESPA.LOG", volume_offset)
    check_armed_log(log, 3, "KESPA.LOG")
    # Committed each second: all the screen showed but at most the last clock line.
    if log is not None:
        check(output.startswith(log) and len(output) - len(log) <= 22,
              "KESPA.LOG is not what the screen showed: %r" % output[len(log):])


def run_stick_zero(image, directory):
    disk = stick(directory, image, b"0\r\n")
    result, key_at = boot_held(uefi_vm.usb_stick(disk), last_waiting)
    show(result)
    check_held(result, key_at, last_waiting, "the failure report")
    output = after_boot_manager(result["serial"][:key_at or 0])
    plain = uefi_vm.plain(output)
    for needed in (refusal, b"WDT FAILED   ", b"Waiting 5 more seconds:"):
        check(needed in plain, "no %r on the screen" % needed)
    log = read_file(disk, "KESPA.LOG", volume_offset) or b""
    check(log == output, "KESPA.LOG is not the whole run as the screen showed it")
    check_failed_log(log, "KESPA.LOG")


def check_width(output, what):
    """Every line of the screen within 80 columns, but the kespa-verdict line: it is for
    scripts, which read it whole from the log or the serial console; the screen wraps it."""
    wide = [line for line, _ in uefi_vm.screen_lines(output)
            if len(line) > 80 and not line.startswith("kespa-verdict ")]
    check(wide == [], "%s: lines wider than 80 columns: %r" % (what, wide))


def passed_verdict(output, delay, what):
    """The verdict of a passed run of delay seconds in output (plain text): the sentence,
    the kespa-verdict line with a bracket that holds the delay, the lines that tell what
    to do next, each line within 80 columns. Returns the bracket."""
    check(passed_sentence in output, "%s: no PASSED sentence" % what)
    match = re.search(rb"\r\nkespa-verdict passed delay=%d start=\S+ restarted=(\d+)\.\.(\d+)"
                      rb" restart=\d+(?:\.\d)?"
                      rb"\r\n" % delay, output)
    check(next_step in output, "%s: not the lines of what to do next" % what)
    check_width(output, what)
    if not check(match is not None, "%s: no kespa-verdict passed line" % what):
        return None
    bracket = int(match.group(1)), int(match.group(2))
    print("%s: the restart came %d..%d s after the start" % (what, bracket[0], bracket[1]))
    check(bracket[0] <= delay <= bracket[1], "%s: the bracket %d..%d does not hold %d s"
          % (what, bracket[0], bracket[1], delay))
    return bracket


def run_stick_verdict(image, directory):
    disk = stick(directory, image, b"3\r\n")
    first = uefi_vm.boot_machine(uefi_vm.usb_stick(disk), time_limit=90)
    print("---- boot 1")
    show(first)
    check_reset_time(first, 3)
    record = read_file(disk, "LASTRUN.TXT", volume_offset) or b""
    print("LASTRUN.TXT after boot 1: %r" % record)
    check(record.startswith(b"kespa-record 1\ndelay 3\nwatchdog UEFI firmware watchdog\n")
          and b"\narmed\nstart " in record and b"\nat 1 " in record, "boot 1: no record")
    check(b"shown" not in record and b"\nend " not in record, "boot 1: the record is not a "
          "restarted run's")

    shown = re.escape(next_step) + b"$"
    second, key_at = boot_held(uefi_vm.usb_stick(disk), shown, quiet=verdict_hold)
    print("---- boot 2")
    show(second)
    check_held(second, key_at, shown, "the verdict")
    check("guest-reset" not in uefi_vm.shutdowns(second),
          "boot 2: a reset came while the verdict waited: %s" % uefi_vm.shutdowns(second))
    raw = after_boot_manager(second["serial"][:key_at or 0])
    output = uefi_vm.plain(raw)
    check(banner not in output and b"Start Time" not in output, "boot 2 tested again")
    passed_verdict(output, 3, "boot 2")
    check(read_file(disk, "LASTRUN.TXT", volume_offset) == record + b"shown\n",
          "boot 2: the record was not marked shown at its end")
    log = read_file(disk, "KESPA.LOG", volume_offset) or b""
    check(raw != b"" and log.endswith(raw), "KESPA.LOG does not end with the verdict shown")

    third = uefi_vm.boot_machine(uefi_vm.usb_stick(disk), time_limit=90)
    print("---- boot 3")
    show(third)
    output = uefi_vm.plain(after_boot_manager(third["serial"]))
    check(b"Start Time   " in output and b"kespa-verdict" not in output,
          "boot 3 did not test again")
    check_reset_time(third, 3)
    record = read_file(disk, "LASTRUN.TXT", volume_offset) or b""
    check(record.startswith(b"kespa-record 1\n") and b"shown" not in record,
          "boot 3 did not begin a new record: %r" % record)


def run_verdict_held(program, hold, directory):
    """A record of a passed run of 3 s, ended by a restart a minute ago, shown by
    KESPA.EFI started as a boot option is, with the firmware's watchdog running."""
    start = int(time.time()) - 60
    path = os.path.join(directory, "LASTRUN.TXT")
    record = (b"kespa-record 1\ndelay 3\nwatchdog UEFI firmware watchdog\nbegin %d\narmed\n"
              b"start %d 2026-12-25T15:50:02\nat 0 -1\nat 1 0\nat 2 1\n" % (start - 1, start))
    with open(path, "wb") as target:
        target.write(record)
    disk = uefi_vm.make_disk(directory, program, ["FS0:\\HOLDWDT.EFI", "reset -s"],
                             {"HOLDWDT.EFI": hold, "LASTRUN.TXT": path})
    shown = re.escape(next_step) + b"$"
    returned = (uefi_vm.mark + "returned").encode()
    result, key_at = boot_held(["-drive", "file=%s,format=raw,if=virtio" % disk], shown,
                               quiet=boot_manager_hold, done=returned)
    show(result)
    check("guest-reset" not in uefi_vm.shutdowns(result),
          "the firmware's watchdog reset the guest while the verdict waited: %s"
          % uefi_vm.shutdowns(result))
    check_held(result, key_at, shown, "the verdict", done=returned)
    output = uefi_vm.plain(result["serial"][:key_at or 0])
    output = output[max(output.find(b"\r\nLast run:"), 0):]
    bracket = passed_verdict(output, 3, "the verdict")
    check(bracket is None or 60 <= bracket[1] <= 120,
          "the bracket's end is not this boot's start: %s" % (bracket,))
    check(read_file(disk, "LASTRUN.TXT") == record + b"shown\n", "the record was not marked "
          "shown")


def run_stick_delay(image, directory, row):
    name, data, note = delay_rows[row]
    disk = stick(directory, image, data, name)
    expected = usage_text + b"\r\n" + note
    shown = re.escape(expected) + b"$"
    result, key_at = boot_held(uefi_vm.usb_stick(disk), shown)
    show(result)
    check_held(result, key_at, shown, "the usage lines and the note")
    check("guest-reset" not in uefi_vm.shutdowns(result),
          "the guest was reset: the watchdog was armed")
    output = after_boot_manager(result["serial"][:key_at or 0])
    check(output == expected, "not the usage lines and the note exactly: %r" % output)
    check(read_file(disk, "KESPA.LOG", volume_offset) == expected,
          "KESPA.LOG does not hold the usage lines and the note")
    check(read_file(disk, "LASTRUN.TXT", volume_offset) is None, "a run record was begun")


def make_entry(directory, program, option_lines, extra_files):
    """Boot 1: the shell adds Boot entry 0 for FS0:\\KESPA.EFI with bcfg and resets.
    Returns the disk and the variable store that keeps the entry."""
    variables = os.path.join(directory, "vars.fd")
    shutil.copyfile(uefi_vm.variables_template, variables)
    disk = uefi_vm.make_disk(directory, program,
                             ['bcfg boot add 0 FS0:\\KESPA.EFI "KESPA test"'] + option_lines +
                             ["echo %sentry made" % uefi_vm.mark, "reset"], extra_files)
    result = uefi_vm.boot_machine(["-drive", "file=%s,format=raw,if=virtio" % disk],
                                  time_limit=90, variables=variables)
    check("entry made" in uefi_vm.notes(result["serial"]), "the shell did not make the entry")
    check(uefi_vm.shutdowns(result) == ["guest-reset"], "the shell's reset did not come")
    return disk, variables


def run_entry_armed(program, directory):
    disk, variables = make_entry(directory, program, ['bcfg boot -opt 0x0 ^"3^"'], None)
    result = uefi_vm.boot_machine(["-drive", "file=%s,format=raw,if=virtio" % disk],
                                  time_limit=90, variables=variables)
    show(result)
    check(re.search(rb'BdsDxe: starting Boot[0-9A-F]{4} "KESPA test"', result["serial"]),
          "the boot entry was not started")
    check_reset_time(result, 3)
    check_armed_log(read_file(disk, "KESPA.LOG"), 3, "KESPA.LOG beside KESPA.EFI")


def run_entry_help(program, directory):
    disk, variables = make_entry(directory, program, ['bcfg boot -opt 0x0 ^"/?^"'], None)
    shown = re.escape(b"Manual: KESPA.TXT\r\n") + b"$"
    result, key_at = boot_held(["-drive", "file=%s,format=raw,if=virtio" % disk], shown,
                               variables=variables)
    show(result)
    check(re.search(rb'BdsDxe: starting Boot[0-9A-F]{4} "KESPA test"', result["serial"]),
          "the boot entry was not started")
    check_held(result, key_at, shown, "the help")
    check("guest-reset" not in uefi_vm.shutdowns(result),
          "the guest was reset: the watchdog was armed")
    output = uefi_vm.plain(after_boot_manager(result["serial"][:key_at or 0]))
    check(b": hardware watchdog test\r\n" in output and b"KESPA.EFI /L" in output,
          "not the help: %r" % output)
    check(read_file(disk, "LASTRUN.TXT") is None, "a run record was begun")


def run_entry_option(program, directory, row):
    path = os.path.join(directory, "OPT.BIN")
    with open(path, "wb") as target:
        target.write(option_rows[row])
    # The optional data counts, not the delay file beside the program.
    delay = os.path.join(directory, "DELAY.TXT")
    with open(delay, "wb") as target:
        target.write(b"3\r\n")
    disk, variables = make_entry(directory, program, ["bcfg boot -opt 0x0 FS0:\\OPT.BIN"],
                                 {"OPT.BIN": path, "DELAY.TXT": delay})
    result, key_at = boot_held(["-drive", "file=%s,format=raw,if=virtio" % disk],
                              re.escape(usage_text) + b"$", variables=variables)
    show(result)
    check(re.search(rb'BdsDxe: starting Boot[0-9A-F]{4} "KESPA test"', result["serial"]),
          "the boot entry was not started")
    check_held(result, key_at, re.escape(usage_text) + b"$", "the usage lines")
    output = after_boot_manager(result["serial"][:key_at or 0])
    check(output == usage_text, "not the usage lines exactly: %r" % output)


def run_shell_log(program, redirect, delay, name):
    kept = {}

    def inspect(disk):
        kept["log"] = read_file(disk, name)

    result = uefi_vm.boot(program, ["echo %sbegin run" % uefi_vm.mark,
                                    "FS0:\\KESPA.EFI %d %s FS0:\\%s" % (delay, redirect, name),
                                    "echo %sstatus %%lasterror%%" % uefi_vm.mark,
                                    "reset -s"], inspect=inspect)
    show(result)
    raw = kept.get("log")
    check(raw is not None, "no %s" % name)
    raw = raw or b""
    if redirect == ">":
        check(raw.startswith(b"\xff\xfe"), "%s: no UCS-2 byte-order mark" % name)
        log = raw[2:].decode("utf-16-le", "replace").encode("latin-1", "replace")
    else:
        check(not raw.startswith(b"\xff\xfe"), "%s: UCS-2, not ASCII" % name)
        log = raw
    if delay:
        check(uefi_vm.shutdowns(result) == ["guest-reset"],
              "no platform reset: %s" % uefi_vm.shutdowns(result))
        check_armed_log(log, delay, name)
        return
    check(uefi_vm.shutdowns(result) == ["guest-shutdown"], "the shell did not go on")
    check_failed_log(log, name)


def run_held(program, hold, directory):
    """HOLDWDT.EFI starts KESPA.EFI with the firmware's watchdog running: the usage lines
    stay well past its time-out, with no reset, until the key."""
    disk = uefi_vm.make_disk(directory, program, ["FS0:\\HOLDWDT.EFI", "reset -s"],
                             {"HOLDWDT.EFI": hold})
    # No DELAY.TXT beside it either: the note that names it below the usage lines.
    shown = re.escape(usage_text + b"\r\n" + delay_rows["stick_none"][2]) + b"$"
    returned = (uefi_vm.mark + "returned").encode()
    result, key_at = boot_held(["-drive", "file=%s,format=raw,if=virtio" % disk], shown,
                               quiet=boot_manager_hold, done=returned)
    show(result)
    check("no KESPA.EFI" not in uefi_vm.notes(result["serial"]), "HOLDWDT.EFI did not start it")
    check("guest-reset" not in uefi_vm.shutdowns(result),
          "the firmware's watchdog reset the guest while the screen waited: %s"
          % uefi_vm.shutdowns(result))
    check_held(result, key_at, shown, "the usage lines", done=returned)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--program", required=True, help="KESPA.EFI")
    parser.add_argument("--stick", help="KESPA-USB.IMG")
    parser.add_argument("--hold", help="HOLDWDT.EFI")
    parser.add_argument("case", choices=["stick_armed", "stick_zero",
                                         "entry_armed", "shell_log", "shell_log_ascii",
                                         "shell_log_zero", "held_usage", "stick_verdict",
                                         "verdict_held", "entry_help"]
                        + sorted(option_rows) + sorted(delay_rows))
    options = parser.parse_args()
    directory = tempfile.mkdtemp(prefix="kespa-uefi-")
    try:
        case = options.case
        stick, program, hold = options.stick, options.program, options.hold
        runs = {
            "stick_armed": lambda: run_stick_armed(stick, directory),
            "stick_zero": lambda: run_stick_zero(stick, directory),
            "stick_verdict": lambda: run_stick_verdict(stick, directory),
            "verdict_held": lambda: run_verdict_held(program, hold, directory),
            "entry_armed": lambda: run_entry_armed(program, directory),
            "entry_help": lambda: run_entry_help(program, directory),
            "held_usage": lambda: run_held(program, hold, directory),
            "shell_log": lambda: run_shell_log(program, ">", 3, "WDT.LOG"),
            "shell_log_ascii": lambda: run_shell_log(program, ">a", 3, "WDTA.LOG"),
            "shell_log_zero": lambda: run_shell_log(program, ">", 0, "WDT0.LOG"),
        }
        if case in delay_rows:
            run_stick_delay(stick, directory, case)
        elif case in option_rows:
            run_entry_option(program, directory, case)
        else:
            runs[case]()
    finally:
        shutil.rmtree(directory, ignore_errors=True)
    return report()


if __name__ == "__main__":
    sys.exit(main())
