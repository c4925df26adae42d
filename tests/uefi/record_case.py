#!/usr/bin/env python3
"""One case of KESPA.EFI's run record under OVMF: a medium that cannot keep it, and a run
cut by a power failure. Each case boots its guest once to three times.

readonly_stick  KESPA-USB.IMG as a read-only USB stick (DELAY.TXT 3, an older run's record
                on it, already shown): nothing is armed; the screen says why (the volume
                and \\LASTRUN.TXT, write-protected) and what to do, and stays until a key
                with no reset (held well past the delay); the key takes the boot manager
                on. At most one reset in all: here none.
full_stick      the same on a writable stick with less than 4 KiB free: the volume is
                full; the older record is gone and no empty one is left.
entry_readonly  a boot entry with the optional data "3", its disk attached read-only at
                the next boot: nothing armed, the same screen of why, held, no reset.
readonly_shell  the same medium as a read-only disk in the shell, an older PASSED record
                on it not yet shown: KESPA.EFI 0 says that the record cannot be kept and
                runs on (refused, %lasterror% 3); KESPA.EFI /L in the same boot then
                answers for that run, not for the older one: no PASSED, %lasterror% 5.
power_cut       the stick with DELAY.TXT 10, QEMU killed 7 s after the start-time line, a
                new QEMU on the same stick: its verdict screen says RESTARTED EARLY (the
                kespa-verdict early line); KESPA.EFI /L from the shell on that stick then
                ends with %lasterror% 4.
"""

import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "harness"))
import no_shell_case as stick_cases  # noqa: E402
import uefi_vm  # noqa: E402
from checks import check, report  # noqa: E402

volume_offset = stick_cases.volume_offset
protected = b"\\LASTRUN.TXT on volume KESPA: write-protected"
full = b"\\LASTRUN.TXT on volume KESPA: the volume is full"
not_armed = (b"\r\n\r\nNothing was armed: this run's record cannot be kept.\r\n" + protected +
             b"\r\nStarted without a shell, the test would run again at every boot and its\r\n"
             b"verdict would never be shown. Make the stick writable or free some space\r\n"
             b"on it, or run KESPA.EFI from a UEFI shell.\r\nPress a key to go on.")
unlabelled = b"\\LASTRUN.TXT on KESPA.EFI's volume: write-protected"
# An older run's record: passed, 3 s, long ago.
older_record = (b"kespa-record 1\ndelay 3\nwatchdog UEFI firmware watchdog\nbegin 1798213801\n"
                b"armed\nstart 1798213802 2026-12-25T15:50:02\nat 0 -1\nat 1 0\nat 2 1\n")
# Held well past a delay of 3 s: an arming would have reset the guest by then.
quiet_seconds = 12
cut_after = 7


def read_only_stick(image):
    return ["-device", "qemu-xhci,id=xhci",
            "-drive", "if=none,id=stick,format=raw,readonly=on,file=%s" % image,
            "-device", "usb-storage,bus=xhci.0,drive=stick,removable=on"]


def put_file(directory, image, name, data):
    path = os.path.join(directory, name.replace("/", "_"))
    with open(path, "wb") as target:
        target.write(data)
    stick_cases.mtools("mcopy", image, "-o", path, "::/" + name, offset=volume_offset,
                       check=True)


def free_bytes(image):
    listing = stick_cases.mtools("mdir", image, "::/", offset=volume_offset, check=True,
                                 stdout=subprocess.PIPE).stdout.decode()
    return int(re.search(r"([0-9 ]+) bytes free", listing).group(1).replace(" ", ""))


def run_unkept_stick(image, directory, case):
    """The stick that cannot keep the record: read-only, or full (less than 4 KiB free
    once DELAY.TXT and the older record are on it)."""
    disk = stick_cases.stick(directory, image, b"3\r\n")
    put_file(directory, disk, "LASTRUN.TXT", older_record + b"shown\n")
    if case == "full_stick":
        put_file(directory, disk, "FILLER.BIN", bytes(free_bytes(disk) - 2048))
        print("Free on the stick: %d bytes" % free_bytes(disk))
    why = protected if case == "readonly_stick" else full
    screen = not_armed.replace(protected, why)
    shown = re.escape(screen) + b"$"
    drives = read_only_stick(disk) if case == "readonly_stick" else uefi_vm.usb_stick(disk)
    result, key_at = stick_cases.boot_held(drives, shown, quiet=quiet_seconds)
    stick_cases.show(result)
    stick_cases.check_held(result, key_at, shown, "the screen of why")
    resets = uefi_vm.shutdowns(result).count("guest-reset")
    print("Resets: %d" % resets)
    check(resets == 0, "the guest was reset: the watchdog was armed")
    output = uefi_vm.plain(stick_cases.after_boot_manager(result["serial"][:key_at or 0]))
    check(b"Start Time" not in output and b"Tickling WDT" not in output,
          "the countdown ran: %r" % output)
    stick_cases.check_width(output, "the screen of why")
    record = stick_cases.read_file(disk, "LASTRUN.TXT", volume_offset)
    if case == "readonly_stick":
        check(record == older_record + b"shown\n", "the read-only stick's record changed")
    else:
        # The older record is gone, and no empty one stands in its place.
        check(record is None, "a record is left on the full stick: %r" % record)


def run_entry_readonly(program, directory):
    """A boot entry (optional data "3") made on a writable disk, then started from the same
    disk attached read-only: nothing armed, the screen says why, held until a key."""
    disk, variables = stick_cases.make_entry(directory, program, ['bcfg boot -opt 0x0 ^"3^"'],
                                             None)
    screen = not_armed.replace(protected, unlabelled)
    shown = re.escape(screen) + b"$"
    result, key_at = stick_cases.boot_held(
        ["-drive", "file=%s,format=raw,if=virtio,readonly=on" % disk], shown,
        quiet=quiet_seconds, variables=variables)
    stick_cases.show(result)
    check(re.search(rb'BdsDxe: starting Boot[0-9A-F]{4} "KESPA test"', result["serial"]),
          "the boot entry was not started")
    stick_cases.check_held(result, key_at, shown, "the screen of why")
    resets = uefi_vm.shutdowns(result).count("guest-reset")
    print("Resets: %d" % resets)
    check(resets == 0, "the guest was reset: the watchdog was armed")


def run_readonly_shell(program, directory):
    record = os.path.join(directory, "LASTRUN.TXT")
    with open(record, "wb") as target:
        target.write(older_record)
    disk = uefi_vm.make_disk(directory, program, [
        "echo %srun" % uefi_vm.mark, "FS0:\\KESPA.EFI 0",
        "echo %srun status %%lasterror%%" % uefi_vm.mark,
        "echo %sverdict" % uefi_vm.mark, "FS0:\\KESPA.EFI /L",
        "echo %sverdict status %%lasterror%%" % uefi_vm.mark, "reset -s"],
        {"LASTRUN.TXT": record})
    result = uefi_vm.boot_machine(["-drive", "file=%s,format=raw,if=virtio,readonly=on" % disk],
                                  time_limit=120)
    stick_cases.show(result)
    notes = uefi_vm.notes(result["serial"])
    check("run status 0x3" in notes, "the run did not end refused (0x3): %s" % notes)
    run = uefi_vm.plain(uefi_vm.between(result["serial"], "run", "run status") or b"")
    start = run.find(b"Start Time")
    check(start > 0 and unlabelled in run[:start],
          "no line before the start time says the record cannot be kept: %r" % run[:start])
    check(b"WDT FAILED" in run, "the run did not go on to its end")
    stick_cases.check_width(run, "the run")
    verdict = uefi_vm.plain(uefi_vm.between(result["serial"], "verdict", "verdict status")
                            or b"")
    print("The verdict: %r" % verdict)
    status = [note for note in notes if note.startswith("verdict status")]
    print("Verdict status: %s" % status)
    check(status == ["verdict status 0x5"], "the verdict's status is not 0x5: %s" % status)
    check(b"PASSED" not in verdict and b"kespa-verdict none" in verdict,
          "the older record answered for this run: %r" % verdict)
    check(uefi_vm.shutdowns(result) == ["guest-shutdown"], "the shell did not go on to its end")


def qemu_of(process):
    """The QEMU process under the timeout command that qemu_session starts."""
    with open("/proc/%d/task/%d/children" % (process.pid, process.pid)) as children:
        pids = [int(pid) for pid in children.read().split()]
    return pids[0] if pids else None


def boot_and_cut(drives, seconds):
    """Boots until the start-time line, then kills QEMU (SIGKILL: no flush, no reset)
    seconds after it came. Returns the result and the measured cut."""
    state = {"timer": None, "start": None, "cut": None}

    def cut(process):
        pid = qemu_of(process)
        if pid is not None:
            state["cut"] = time.time()
            os.kill(pid, signal.SIGKILL)

    def on_guest(serial, guest):
        if state["timer"] is None and b"Start Time   " in serial:
            state["start"] = time.time()
            state["timer"] = threading.Timer(seconds, cut, [guest["process"]])
            state["timer"].start()

    try:
        result = uefi_vm.boot_machine(drives, time_limit=90, on_guest=on_guest)
    finally:
        if state["timer"] is not None:
            state["timer"].cancel()
    start = uefi_vm.line_arrival(result, "Start Time   ")
    measured = state["cut"] - start if state["cut"] and start else None
    return result, measured


def run_power_cut(image, directory):
    disk = stick_cases.stick(directory, image, b"10\r\n")
    first, measured = boot_and_cut(uefi_vm.usb_stick(disk), cut_after)
    print("---- boot 1")
    stick_cases.show(first)
    check(measured is not None, "QEMU was not killed after the start-time line")
    if measured is not None:
        print("QEMU killed %.3f s after the start-time line" % measured)
    check("guest-reset" not in uefi_vm.shutdowns(first), "the watchdog reset the guest")
    record = stick_cases.read_file(disk, "LASTRUN.TXT", volume_offset) or b""
    print("LASTRUN.TXT after the cut: %r" % record)

    done = b"bcfg boot rm N in the UEFI shell, efibootmgr -b XXXX -B on Linux."
    second = uefi_vm.boot_machine(uefi_vm.usb_stick(disk), time_limit=90,
                                  quit_when=lambda serial: done in serial)
    print("---- boot 2")
    stick_cases.show(second)
    output = uefi_vm.plain(stick_cases.after_boot_manager(second["serial"]))
    match = re.search(rb"\r\nkespa-verdict (\w+) delay=10 [^\r]*\r\n", output)
    check(match is not None, "boot 2: no kespa-verdict line")
    word = match.group(1).decode() if match else None
    print("boot 2: the verdict word: %s; %r" % (word, match.group(0) if match else b""))
    check(word == "early" and b"RESTARTED EARLY" in output,
          "boot 2: a power cut at %d s of 10 is not EARLY: %s" % (cut_after, word))
    check(b"Start Time" not in output, "boot 2 tested again")

    # The same record read from the shell, for its status.
    shell_disk = os.path.join(directory, "shell.img")
    shutil.copyfile(disk, shell_disk)
    stick_cases.mtools("mmove", shell_disk, "::/EFI/BOOT/BOOTX64.EFI", "::/KESPA.EFI",
                       offset=volume_offset, check=True)
    put_file(directory, shell_disk, "startup.nsh", (
        "@echo -off\r\nFS0:\\KESPA.EFI /L\r\necho %sstatus %%lasterror%%\r\nreset -s\r\n"
        % uefi_vm.mark).encode())
    third = uefi_vm.boot_machine(uefi_vm.usb_stick(shell_disk), time_limit=90)
    print("---- boot 3")
    stick_cases.show(third)
    status = [note for note in uefi_vm.notes(third["serial"]) if note.startswith("status")]
    print("boot 3: KESPA.EFI /L: %s" % status)
    check(status == ["status 0x4"], "KESPA.EFI /L after the cut: not 0x4: %s" % status)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--program", required=True, help="KESPA.EFI")
    parser.add_argument("--stick", required=True, help="KESPA-USB.IMG")
    parser.add_argument("case", choices=["readonly_stick", "full_stick", "entry_readonly",
                                         "readonly_shell", "power_cut"])
    options = parser.parse_args()
    directory = tempfile.mkdtemp(prefix="kespa-uefi-")
    try:
        if options.case in ("readonly_stick", "full_stick"):
            run_unkept_stick(options.stick, directory, options.case)
        elif options.case == "entry_readonly":
            run_entry_readonly(options.program, directory)
        elif options.case == "readonly_shell":
            run_readonly_shell(options.program, directory)
        else:
            run_power_cut(options.stick, directory)
    finally:
        shutil.rmtree(directory, ignore_errors=True)
    return report()


if __name__ == "__main__":
    sys.exit(main())
