#!/usr/bin/env python3
"""Runs "kespa N" on an emulated PC with a watchdog (i6300esb, ib700 or softdog), tells
whether the watchdog restarted it, and what the next boot read from its boot status."""

import argparse
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kespa_vm  # noqa: E402


def delay_seconds(argument):
    """The delay kespa will use: the magnitude of the number, at most 255."""
    return min(abs(int(argument)), 255)


def show_screen(text):
    print("---- the virtual machine's screen " + "-" * 30)
    for line, redraws in kespa_vm.screen_lines(text):
        if re.match(r"\[\s*\d+\.\d+\]", line):
            continue  # the kernel's own last words
        if line.startswith("kespa-vm: "):
            note = line[len("kespa-vm: "):]
            if note.startswith("status="):
                print("(kespa ended with exit status %s)" % note[len("status="):])
            continue
        suffix = "   (line redrawn %d times)" % redraws if redraws > 1 else ""
        print(line + suffix)
    print("-" * 64)


def next_boot_said(statuses):
    """What the boot after the restart read from /sys/class/watchdog/watchdog0/bootstatus."""
    if len(statuses) < 2:
        return "the next boot did not report its boot status"
    status = statuses[1]
    if status is None:
        return "the next boot found no boot status (this driver has no sysfs folder)"
    if status & 0x20:
        return "the next boot reported a watchdog reset (boot status %d)" % status
    return ("the next boot reported boot status %d: no watchdog reset recorded "
            "(this driver does not record one)" % status)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--source", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--generator", default="")
    parser.add_argument("--driver", default="i6300esb", choices=sorted(kespa_vm.drivers))
    parser.add_argument("seconds", nargs="?", default="10")
    options = parser.parse_args()
    if not re.fullmatch(r"[+-]?[0-9]{1,9}", options.seconds):
        sys.exit("Usage: scripts/demo-vm [--driver i6300esb|ib700|softdog] [seconds]"
                 "   (a whole number, 10 if none)")

    print("Building kespa and the virtual machine...", flush=True)
    kespa_vm.prepare(options.source, options.work, options.generator)
    guest = os.path.join(options.work, "guest.json")
    print("Booting the virtual machine (watchdog: %s) and running: kespa %s"
          % (options.driver, options.seconds), flush=True)
    result = kespa_vm.boot(guest, options.seconds, driver=options.driver, rebooting="once",
                           time_limit=delay_seconds(options.seconds) + 90)
    # The screen of the run, up to the next boot (whose lines would overwrite the last one).
    serial = result["serial"]
    next_boot = serial.find(b"kespa-vm: boot=2")
    show_screen(kespa_vm.normalise(serial[:next_boot] if next_boot >= 0 else serial))

    resets = kespa_vm.restarts(result)
    start = kespa_vm.start_line_time(result)
    if resets and start is not None:
        waited = kespa_vm.event_time(resets[0]) - start
        print("The virtual machine was restarted by its watchdog %.1f s after the start time; "
              "%s." % (waited, next_boot_said(kespa_vm.boot_statuses(result))))
        return 0
    if resets:
        print("The virtual machine was restarted by its watchdog before kespa started.")
        return 1
    if result["status"] == 124:
        print("The virtual machine was NOT restarted by its watchdog "
              "(it was stopped after %d s)." % (delay_seconds(options.seconds) + 90))
        return 1
    print("The virtual machine was NOT restarted by its watchdog.")
    return 1


if __name__ == "__main__":
    sys.exit(main())
