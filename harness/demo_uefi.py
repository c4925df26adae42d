#!/usr/bin/env python3
"""Runs "KESPA.EFI N" in the UEFI shell of an emulated PC (QEMU with OVMF) and tells
whether the firmware's watchdog reset it, and after how many seconds; after a reset, boots
the PC again and shows what "KESPA.EFI /L" tells of the run."""

import argparse
import os
import re
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import uefi_vm  # noqa: E402


def delay_seconds(argument):
    """The delay KESPA.EFI will use: the magnitude of the number, at most 255."""
    return min(abs(int(argument)), 255)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--program", required=True, help="KESPA.EFI")
    parser.add_argument("seconds", nargs="?", default="10")
    options = parser.parse_args()
    if not re.fullmatch(r"[+-]?[0-9]{1,9}", options.seconds):
        sys.exit("Usage: scripts/demo-uefi [seconds]   (a whole number, 10 if none)")

    limit = delay_seconds(options.seconds) + 90
    print("Booting the emulated PC (OVMF) and running in its UEFI shell: FS0:\\KESPA.EFI %s"
          % options.seconds, flush=True)
    directory = tempfile.mkdtemp(prefix="kespa-demo-uefi-")
    try:
        disk = uefi_vm.make_disk(directory, options.program,
                                 ["echo %sbegin run" % uefi_vm.mark,
                                  "FS0:\\KESPA.EFI " + options.seconds,
                                  "echo %sstatus %%lasterror%%" % uefi_vm.mark,
                                  "reset -s"])
        drive = ["-drive", "file=%s,format=raw,if=virtio" % disk]
        result = uefi_vm.boot_machine(drive, time_limit=limit)
        print_screen(result, "begin run")
        status = tell(result, limit)
        if uefi_vm.shutdowns(result)[:1] == ["guest-reset"]:
            print("\nBooting it again: FS0:\\KESPA.EFI /L tells the verdict of that run",
                  flush=True)
            uefi_vm.write_script(directory, disk, ["echo %sbegin verdict" % uefi_vm.mark,
                                                   "FS0:\\KESPA.EFI /L",
                                                   "echo %sstatus %%lasterror%%" %
                                                   uefi_vm.mark,
                                                   "reset -s"])
            print_screen(uefi_vm.boot_machine(drive, time_limit=90), "begin verdict")
        return status
    finally:
        shutil.rmtree(directory, ignore_errors=True)


def print_screen(result, begin_note):
    serial = result["serial"]
    begin = (uefi_vm.mark + begin_note + "\r\n").encode()
    shown = serial.split(begin, 1)[1] if begin in serial else serial
    print("---- the emulated PC's screen " + "-" * 34)
    for line, redraws in uefi_vm.screen_lines(shown):
        if line.startswith("Reset with"):
            continue  # the shell's reset -s after the run
        status = re.search(re.escape(uefi_vm.mark) + r"status (\S+)", line)
        if status:
            line = line[:status.start()]
            if line:
                print(line)
            print("(KESPA.EFI returned to the shell, %%lasterror%% %s)" % status.group(1))
            continue
        print(line + ("   (line redrawn %d times)" % redraws if redraws > 1 else ""))
    print("-" * 64)


def tell(result, limit):
    """Says whether the watchdog reset the PC; 0 when it did."""
    reasons = uefi_vm.shutdowns(result)
    start = uefi_vm.line_arrival(result, "Start Time   ")
    if reasons[:1] == ["guest-reset"] and start is not None:
        print("The firmware's watchdog reset the emulated PC %.1f s after the start time."
              % (uefi_vm.shutdown_time(result) - start))
        return 0
    if reasons[:1] == ["guest-reset"]:
        print("The emulated PC was reset before KESPA.EFI started.")
        return 1
    if result["status"] == 124:
        print("The firmware's watchdog did NOT reset the emulated PC "
              "(it was stopped after %d s)." % limit)
        return 1
    print("The firmware's watchdog did NOT reset the emulated PC.")
    return 1


if __name__ == "__main__":
    sys.exit(main())
