#!/usr/bin/env python3
"""One case of KESPA.EFI in the UEFI shell of a QEMU guest (OVMF), checked against what
QEMU and the shell report.

armed      KESPA.EFI 3: the screen cleared by the shell's cls, banner, reboot notice, start
           time, tickling lines; the platform resets about 3 s after the start-time line;
           no failure report.
zero       KESPA.EFI 0: the refusal and reason lines, the whole countdown, %lasterror% 3, no reset in a
           grace period after it; the text the same as kespa's on this machine.
usage      KESPA.EFI without an argument and with two: the usage lines exactly, the same
           as kespa's, %lasterror% 1, no screen clear.
boot_manager  KESPA.EFI as the disk's EFI/BOOT/BOOTX64.EFI, started by the firmware's
           boot manager with no shell parameters and no DELAY.TXT: the usage lines, no
           screen clear (no_shell_case.py shows that they stay until a key).
verdict    KESPA.EFI 3, the platform reset; the next boot's KESPA.EFI /L: PASSED, its
           kespa-verdict line with a bracket that holds 3 s, %lasterror% 0, the record
           left as it was (only a start without a shell marks it shown).
arg_*      one argument through the shell's own splitting, seen in the reboot notice.
help_*, version  KESPA.EFI /?, --HELP and --version: the help (or the version line
           alone) with the build's version, %lasterror% 0, no screen clear, no test; no
           reset in a grace period after it, and LASTRUN.TXT as it was (an earlier run's
           record left whole, or none made where there was none). (-? never reaches a
           program started from the shell: the shell answers it with its own help, from
           a .man file named after the program beside it.)
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "harness"))
import qemu_session  # noqa: E402
import uefi_vm  # noqa: E402
from checks import after, check, report  # noqa: E402

banner = b"\r\nWatch Dog Timer Tickle Test\r\n"
failure_line = "INT 15 function C3 01 failed CF = 1"
zero_reason = "AH = 06h: the watchdog does not take this delay; 0 s is never sent to it"
clamp_notice = b"\r\nDelay Value greater than 255, truncating to 255 seconds.\r\n"
usage_text = b"\r\nCommand Line Error: \r\nFormat: KESPA <secs>  i.e KESPA 10"
no_device = "/nonexistent/kespa-uefi/watchdog"
grace_seconds = 5

# The argument as typed at the shell, the delay the reboot notice must show, and whether
# the clamp notice comes first.
argument_rows = {
    "arg_300": ("300", 255, True),
    "arg_minus10": ("-10", 10, False),
    "arg_10abc": ("10abc", 10, False),
    "arg_quoted": ('"1 5"', 1, False),
    "arg_inner_quotes": ('"1"2', 12, False),
}

# The argument, and whether an earlier run's record lies on the disk beforehand.
help_rows = {
    "help_slash": ("/?", False),
    "help_upper": ("--HELP", True),
    "version": ("--version", True),
    # The shell answers -? itself, with the page KESPA.man beside the program gives.
    "help_dash": ("-?", True),
}
earlier_record = (b"kespa-record 1\ndelay 3\nwatchdog UEFI firmware watchdog\nbegin 1798213801\n"
                  b"armed\nstart 1798213802 2026-12-25T15:50:02\nat 0 -1\nat 1 0\nat 2 1\n")
# Longer than the whole refused run of such an argument's delay (0: 7 s) would last, so
# that any arming of up to that many seconds resets the guest before the grace is over.
help_grace_seconds = 8


def add_comparable(kept, data):
    """Appends to kept the pieces of data (each up to and with its CR LF, bare CR or LF)
    as two targets can share them: times masked, and each run of one clock line
    rewritten in place (ending in a bare CR) kept once, however often it was redrawn."""
    masked = re.sub(rb"[0-9]{2}:[0-9]{2}:[0-9]{2}", b"hh:mm:ss", data)
    for piece in re.findall(rb"[^\r\n]*(?:\r\n|\r(?!\n)|\n|$)", masked):
        if not piece:
            continue
        if kept and piece == kept[-1] and piece.endswith(b"\r"):
            continue
        kept.append(piece)


def comparable(data):
    kept = []
    add_comparable(kept, data)
    return b"".join(kept)


def as_firmware_lines(data):
    """kespa's Linux text with the line ends KESPA.EFI writes: each LF (Linux writes no
    CR LF) a CR LF; a clock line's lone CR stays."""
    return data.replace(b"\n", b"\r\n")


def host_kespa(program, arguments, output):
    """kespa on this machine, as a reference for the text. Its watchdog device does not
    exist and no interpreter can be found, so nothing is armed and nothing is cleared.
    Its output is taken as comparable text while it comes: a whole countdown to a pipe
    is hundreds of megabytes."""
    assert not os.path.exists(no_device)
    environment = {k: v for k, v in os.environ.items()
                   if k != "COMSPEC" and not k.startswith("KESPA_")}
    # A record of its own: one that cannot be kept adds a line that KESPA.EFI, whose record
    # can, does not print.
    record_folder = tempfile.mkdtemp(prefix="kespa-uefi-")
    environment.update(KESPA_WATCHDOG_DEVICE=no_device, PATH="/nonexistent/kespa-uefi",
                       KESPA_RECORD=os.path.join(record_folder, "last-run"))
    process = subprocess.Popen([shutil.which("timeout"), "60", program] + arguments,
                               env=environment, stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE)
    kept = []
    rest = b""
    while True:
        chunk = process.stdout.read1(1 << 20)
        if not chunk:
            break
        data = rest + chunk
        # A CR at the end may be the first half of a CR LF.
        cut = max(data.rfind(b"\r", 0, len(data) - 1), data.rfind(b"\n")) + 1
        add_comparable(kept, as_firmware_lines(data[:cut]))
        rest = data[cut:]
    add_comparable(kept, as_firmware_lines(rest))
    output["data"] = b"".join(kept)
    output["status"] = process.wait()
    shutil.rmtree(record_folder, ignore_errors=True)


def in_background(program, arguments):
    output = {}
    thread = threading.Thread(target=host_kespa, args=(program, arguments, output))
    thread.start()
    return thread, output


def show(result):
    qemu_session.show(uefi_vm.screen_lines(result["serial"]), result)


def after_begin(result):
    """The raw serial bytes after the harness line "kespa-uefi: begin run"."""
    begin = (uefi_vm.mark + "begin run\r\n").encode()
    check(begin in result["serial"], "the shell did not run the script")
    return result["serial"].split(begin, 1)[1] if begin in result["serial"] else b""


def program_output(result, name="run"):
    output = uefi_vm.between(result["serial"], "begin " + name, "status")
    check(output is not None, "the shell did not run %s to its end" % name)
    return output or b""


def check_status(result, expected):
    check("status 0x%x" % expected in uefi_vm.notes(result["serial"]),
          "%%lasterror%% is not %d: %s" % (expected, uefi_vm.notes(result["serial"])))


def run_armed(program, delay=3):
    result = uefi_vm.boot(program, ["echo %sbegin run" % uefi_vm.mark,
                                    "FS0:\\KESPA.EFI %d" % delay,
                                    "echo %sstatus %%lasterror%%" % uefi_vm.mark])
    show(result)
    serial = result["serial"]
    check(uefi_vm.shutdowns(result) == ["guest-reset"],
          "no platform reset: %s" % uefi_vm.shutdowns(result))
    output = after_begin(result)
    before_banner = output.split(banner, 1)[0]
    check(banner in output, "no banner")
    check(uefi_vm.clear_screen in before_banner, "the screen was not cleared")
    check(uefi_vm.plain(before_banner) == b"", "text before the banner: %r" % before_banner)
    text = uefi_vm.plain(output)
    check(b"\r\nSystem will REBOOT in %02d seconds\r\nStart Time   " % delay in text,
          "no reboot notice")
    check(b"Tickling WDT " in text, "no tickling line")
    check(failure_line.encode() not in text, "the arming was refused")
    check(b"WDT FAILED" not in text, "a failure report was printed")
    check(not any(note.startswith("status") for note in uefi_vm.notes(serial)),
          "KESPA.EFI ended before the reset")
    start = uefi_vm.line_arrival(result, "Start Time   ")
    reset = uefi_vm.shutdown_time(result)
    if start is not None and reset is not None:
        waited = reset - start
        print("From the start-time line to the platform reset: %.3f s" % waited)
        check(delay - 1.0 <= waited <= delay + 2.0,
              "the reset came %.2f s after the start, not about %d s" % (waited, delay))
    else:
        check(False, "no start-time line or no reset")


def run_zero(program, host_program):
    thread, host = in_background(host_program, ["0"])
    result = uefi_vm.boot(program, ["echo %sbegin run" % uefi_vm.mark,
                                    "FS0:\\KESPA.EFI 0",
                                    "echo %sstatus %%lasterror%%" % uefi_vm.mark,
                                    "stall %d" % (grace_seconds * 1000000),
                                    "echo %sgrace over" % uefi_vm.mark,
                                    "reset -s"])
    thread.join()
    show(result)
    check(uefi_vm.shutdowns(result) == ["guest-shutdown"],
          "not ended by the shell's reset -s: %s" % uefi_vm.shutdowns(result))
    check("grace over" in uefi_vm.notes(result["serial"]),
          "the grace period after the run did not end")
    check_status(result, 3)
    output = program_output(result)
    lines = [line for line, _ in uefi_vm.screen_lines(output)]
    check(lines.count(failure_line) == 1, "not exactly one failure line")
    check(lines.count(zero_reason) == 1, "not exactly one reason line: %r" % lines)
    check(any(line.startswith("WDT FAILED   ") for line in lines), "no failure report")
    check("Waiting 5 more seconds:" in lines, "no waiting line")
    start = next((line[13:21] for line in lines if line.startswith("Start Time   ")), None)
    end = next((line[13:21] for line in reversed(lines) if line.startswith(" " * 13)), None)
    if start and end:
        span = after(end, start)
        check(6 <= span <= 8, "the countdown showed %d s, not the whole 7" % span)
    else:
        check(False, "no start time or no last waiting time on the screen")

    ours = comparable(uefi_vm.plain(output))
    theirs = host["data"]
    print("KESPA.EFI 0, comparable text: %r" % ours)
    print("kespa 0 on this machine:      %r" % theirs)
    check(host.get("status") == 3, "kespa 0 on this machine ended with %s" % host.get("status"))
    check(ours == theirs, "the text differs from kespa's")


def run_usage(program, host_program):
    references = {}
    for name, arguments in (("none", []), ("two", ["1", "2"])):
        thread, references[name] = in_background(host_program, arguments)
        thread.join()
    result = uefi_vm.boot(program, ["echo %sbegin none" % uefi_vm.mark,
                                    "FS0:\\KESPA.EFI",
                                    "echo %sstatus %%lasterror%%" % uefi_vm.mark,
                                    "echo %sbegin two" % uefi_vm.mark,
                                    "FS0:\\KESPA.EFI 1 2",
                                    "echo %sstatus %%lasterror%%" % uefi_vm.mark,
                                    "reset -s"])
    show(result)
    check(uefi_vm.shutdowns(result) == ["guest-shutdown"],
          "not ended by the shell's reset -s: %s" % uefi_vm.shutdowns(result))
    check([note for note in uefi_vm.notes(result["serial"]) if note.startswith("status")]
          == ["status 0x1", "status 0x1"], "%%lasterror%% not 1 after each run")
    for name in ("none", "two"):
        output = program_output(result, name)
        check(output == usage_text, "%s: not the usage lines exactly: %r" % (name, output))
        check(output == references[name]["data"],
              "%s: not kespa's text: %r" % (name, references[name]["data"]))
        check(references[name]["status"] == 1, "kespa %s did not end with 1" % name)


def run_boot_manager(program):
    def usage_shown(serial):
        return usage_text in uefi_vm.plain(serial)

    result = uefi_vm.boot(program, ["echo %sshell started" % uefi_vm.mark],
                          quit_when=usage_shown,
                          extra_files={"EFI/BOOT/BOOTX64.EFI": program})
    show(result)
    serial = result["serial"]
    text = uefi_vm.plain(serial)
    check(usage_text in text, "no usage lines")
    check(b"Watch Dog Timer Tickle Test" not in text, "the test ran without an argument")
    check("shell started" not in uefi_vm.notes(serial), "the shell ran before the program")
    position = serial.find(b"Command Line Error")
    check(uefi_vm.clear_screen not in serial[serial.rfind(b"BdsDxe", 0, position):position],
          "the screen was cleared")


def run_verdict(program):
    directory = tempfile.mkdtemp(prefix="kespa-uefi-")
    try:
        disk = uefi_vm.make_disk(directory, program, ["echo %sbegin run" % uefi_vm.mark,
                                                      "FS0:\\KESPA.EFI 3",
                                                      "echo %sstatus %%lasterror%%" %
                                                      uefi_vm.mark])
        drive = ["-drive", "file=%s,format=raw,if=virtio" % disk]
        first = uefi_vm.boot_machine(drive, time_limit=90)
        print("---- boot 1")
        show(first)
        check(uefi_vm.shutdowns(first) == ["guest-reset"],
              "boot 1: no platform reset: %s" % uefi_vm.shutdowns(first))
        start = uefi_vm.line_arrival(first, "Start Time   ")
        reset = uefi_vm.shutdown_time(first)
        if check(start is not None and reset is not None, "boot 1: no start time or no reset"):
            print("From the start-time line to the platform reset: %.3f s" % (reset - start))
        record = uefi_vm.read_file(disk, "LASTRUN.TXT")
        print("LASTRUN.TXT after boot 1: %r" % record)
        check(record is not None and b"\narmed\n" in record, "boot 1: no record of the arming")

        uefi_vm.write_script(directory, disk, ["echo %sbegin verdict" % uefi_vm.mark,
                                               "FS0:\\KESPA.EFI /L",
                                               "echo %sstatus %%lasterror%%" % uefi_vm.mark,
                                               "reset -s"])
        second = uefi_vm.boot_machine(drive, time_limit=90)
        print("---- boot 2")
        show(second)
        check(uefi_vm.shutdowns(second) == ["guest-shutdown"],
              "boot 2: not ended by the shell's reset -s: %s" % uefi_vm.shutdowns(second))
        check_status(second, 0)
        output = uefi_vm.plain(program_output(second, "verdict"))
        check(b"PASSED: the watchdog restarted the machine when the delay ran out.\r\n"
              in output, "no PASSED sentence: %r" % output)
        check(b"Start Time" not in output, "KESPA.EFI /L tested again")
        match = re.search(rb"\r\nkespa-verdict passed delay=3 start=\S+ "
                          rb"restarted=(\d+)\.\.(\d+) restart=\d+(?:\.\d)?\r\n", output)
        if check(match is not None, "no kespa-verdict passed line"):
            low, high = int(match.group(1)), int(match.group(2))
            print("The restart came %d..%d s after the start" % (low, high))
            check(low <= 3 <= high, "the bracket %d..%d does not hold 3 s" % (low, high))
        check(uefi_vm.read_file(disk, "LASTRUN.TXT") == record,
              "KESPA.EFI /L in the shell changed the record")
    finally:
        shutil.rmtree(directory, ignore_errors=True)


def run_argument(program, row):
    typed, delay, clamped = argument_rows[row]

    def started(serial):
        position = serial.find(b"Start Time   ")
        return position >= 0 and serial.find(b"\r\n", position) >= 0

    result = uefi_vm.boot(program, ["echo %sbegin run" % uefi_vm.mark,
                                    "FS0:\\KESPA.EFI " + typed], quit_when=started)
    show(result)
    output = uefi_vm.plain(after_begin(result))
    expected = (clamp_notice if clamped else b"") + banner + \
        b"\r\nSystem will REBOOT in %02d seconds\r\nStart Time   " % delay
    print("Expected: %r" % expected)
    check(output.startswith(expected), "KESPA.EFI %s: not the notices of %d s: %r"
          % (typed, delay, output[:120]))


def run_help(program, row, version, shell_page):
    typed, with_record = help_rows[row]
    directory = tempfile.mkdtemp(prefix="kespa-uefi-")
    try:
        extra_files = {"KESPA.man": shell_page} if typed == "-?" else {}
        if with_record:
            path = os.path.join(directory, "LASTRUN.TXT")
            with open(path, "wb") as target:
                target.write(earlier_record)
            extra_files["LASTRUN.TXT"] = path
        disk_files = {}

        def inspect(disk):
            for name in ("LASTRUN.TXT", "KESPA.LOG"):
                disk_files[name] = uefi_vm.read_file(disk, name)

        result = uefi_vm.boot(program, ["echo %sbegin run" % uefi_vm.mark,
                                        "FS0:\\KESPA.EFI " + typed,
                                        "echo %sstatus %%lasterror%%" % uefi_vm.mark,
                                        "stall %d" % (help_grace_seconds * 1000000),
                                        "echo %sgrace over" % uefi_vm.mark,
                                        "reset -s"],
                              extra_files=extra_files, inspect=inspect)
    finally:
        shutil.rmtree(directory, ignore_errors=True)
    show(result)
    check(uefi_vm.shutdowns(result) == ["guest-shutdown"],
          "not ended by the shell's reset -s (a watchdog armed?): %s" % uefi_vm.shutdowns(result))
    check("grace over" in uefi_vm.notes(result["serial"]),
          "the grace period after KESPA.EFI %s did not end" % typed)
    check_status(result, 0)
    output = program_output(result)
    check(uefi_vm.clear_screen not in output, "KESPA.EFI %s cleared the screen" % typed)
    text = uefi_vm.plain(output)
    check(b"Watch Dog Timer" not in text and b"Start Time" not in text,
          "KESPA.EFI %s tested: %r" % (typed, text))
    lines = [line for line, _ in uefi_vm.screen_lines(output)]
    print("KESPA.EFI %s showed: %r" % (typed, lines))
    if typed == "--version":
        check(lines == ["KESPA.EFI " + version], "not the version line alone: %r" % lines)
    elif typed == "-?":
        check(any("KESPA.EFI - hardware watchdog test" in line for line in lines),
              "the shell did not show KESPA.man's page: %r" % lines)
        check(any("KESPA.EFI /L" in line for line in lines), "no line naming KESPA.EFI /L")
        check(any(line.strip().startswith("WARNING: KESPA.EFI <secs> arms") for line in lines),
              "no warning that KESPA.EFI <secs> arms the watchdog")
        check(any(line.strip().startswith("Exit status: 0 passed") for line in lines),
              "no exit status line")
    else:
        check(text.startswith(b"KESPA.EFI %s: hardware watchdog test\r\n" % version.encode()),
              "not the help's first line first: %r" % text[:80])
        check(any(line.startswith("WARNING: ") and "KESPA.EFI <secs>" in line for line in lines),
              "no warning that KESPA.EFI <secs> arms the watchdog")
        check(any("KESPA.EFI /L" in line for line in lines), "no line naming KESPA.EFI /L")
        check(any(line.startswith("Manual: ") for line in lines), "no line naming the manual")
        check(any(line.startswith("Exit status: 0 passed") for line in lines),
              "no exit status line")
    expected = earlier_record if with_record else None
    check(disk_files.get("LASTRUN.TXT") == expected,
          "LASTRUN.TXT was %r, now %r" % (expected, disk_files.get("LASTRUN.TXT")))
    check(disk_files.get("KESPA.LOG") is None, "a KESPA.LOG was written")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--program", required=True, help="KESPA.EFI")
    parser.add_argument("--host-kespa", help="kespa built for this machine, the reference")
    parser.add_argument("--kespa-version", help="the build's version, which the help shows")
    parser.add_argument("--shell-page", help="KESPA.man, the shell's page for KESPA.EFI -?")
    parser.add_argument("case", choices=["armed", "zero", "usage", "boot_manager", "verdict"] +
                        sorted(argument_rows) + sorted(help_rows))
    options = parser.parse_args()
    if options.case in help_rows and not options.kespa_version:
        parser.error("%s needs --kespa-version" % options.case)
    if options.case == "help_dash" and not options.shell_page:
        parser.error("help_dash needs --shell-page")
    if options.case == "armed":
        run_armed(options.program)
    elif options.case == "zero":
        run_zero(options.program, options.host_kespa)
    elif options.case == "usage":
        run_usage(options.program, options.host_kespa)
    elif options.case == "boot_manager":
        run_boot_manager(options.program)
    elif options.case == "verdict":
        run_verdict(options.program)
    elif options.case in help_rows:
        run_help(options.program, options.case, options.kespa_version, options.shell_page)
    else:
        run_argument(options.program, options.case)
    return report()


if __name__ == "__main__":
    sys.exit(main())
