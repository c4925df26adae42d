#!/usr/bin/env python3
"""The failure report's margin under the firmware's own watchdog: KESPA.EFI 2, booted ten
times in OVMF (a few guests side by side), must be reset by the firmware before any
failure report every time, and its start-time line must come within 50 ms after a second
of the firmware's clock turned, so that a watchdog that resets within a second after the
delay is never reported as failed.

The firmware's clock is the guest's RTC, whose seconds need not turn with this machine's:
its turns are read from the program's own clock lines, each written as a new second is
seen. The earliest of them, taken back to the start's second, is when that second began.
"""

import argparse
import os
import re
import sys
import threading

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "harness"))
import qemu_session  # noqa: E402
import uefi_vm  # noqa: E402
from checks import TIME, after, check, report  # noqa: E402

delay = 2
runs = 10
guests_at_once = 2
allowed_lateness = 0.050

start_line = re.compile(rb"Start Time   " + TIME.encode() + rb"\r\n")
clock_line = re.compile(rb"Tickling WDT " + TIME.encode() + rb"\r")


def one_run(program):
    result = uefi_vm.boot(program, ["echo %sbegin run" % uefi_vm.mark,
                                    "FS0:\\KESPA.EFI %d" % delay,
                                    "echo %sstatus %%lasterror%%" % uefi_vm.mark])
    serial = result["serial"]
    figures = {"reset": uefi_vm.shutdowns(result) == ["guest-reset"],
               "failure_report": b"WDT FAILED" in serial,
               "ended": any(note.startswith("status") for note in uefi_vm.notes(serial)),
               "lateness": None, "to_reset": None}
    start = start_line.search(serial)
    if not start:
        return figures
    started = qemu_session.arrival(result, start.end() - 1)
    # Each clock line of a later second marks that second's turn, plus the time it took
    # to be seen and to arrive here: the earliest, taken back, is the start second's turn.
    turns = [qemu_session.arrival(result, found.end() - 1) - after(found.group(1),
                                                                   start.group(1))
             for found in clock_line.finditer(serial, start.end())
             if after(found.group(1), start.group(1)) > 0]
    if turns:
        figures["lateness"] = started - min(turns)
    reset = uefi_vm.shutdown_time(result)
    if reset is not None:
        figures["to_reset"] = reset - started
    return figures


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--program", required=True, help="KESPA.EFI")
    options = parser.parse_args()
    results = []
    lock = threading.Lock()

    def guest():
        while True:
            with lock:
                if len(results) >= runs:
                    return
                results.append(None)
                number = len(results) - 1
            results[number] = one_run(options.program)

    threads = [threading.Thread(target=guest) for _ in range(guests_at_once)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()

    for number, figures in enumerate(results, 1):
        lateness, to_reset = figures["lateness"], figures["to_reset"]
        print("run %2d: start-time line %s after the turn, reset %s after it%s"
              % (number, "%.1f ms" % (lateness * 1000) if lateness is not None else "?",
                 "%.3f s" % to_reset if to_reset is not None else "never",
                 ", FAILURE REPORT FIRST" if figures["failure_report"] else ""))
        check(figures["reset"], "run %d: no platform reset" % number)
        check(not figures["failure_report"], "run %d: a failure report before the reset"
              % number)
        check(not figures["ended"], "run %d: KESPA.EFI ended before the reset" % number)
        if check(lateness is not None, "run %d: no start-time line or no clock line after it"
                 % number):
            check(-allowed_lateness <= lateness <= allowed_lateness,
                  "run %d: the start-time line came %.0f ms after the firmware's second "
                  "turned, not within %.0f ms" % (number, lateness * 1000,
                                                  allowed_lateness * 1000))
    latenesses = [figures["lateness"] for figures in results if figures["lateness"] is not None]
    resets = [figures["to_reset"] for figures in results if figures["to_reset"] is not None]
    if latenesses and resets:
        print("start-time line after the turn: %.1f..%.1f ms; reset after it: %.3f..%.3f s"
              % (min(latenesses) * 1000, max(latenesses) * 1000, min(resets), max(resets)))
    return report()


if __name__ == "__main__":
    sys.exit(main())
