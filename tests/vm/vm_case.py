#!/usr/bin/env python3
"""One case of kespa in the QEMU guest, checked against what QEMU and the guest report.

armed   kespa 3 with the i6300esb: QEMU's WATCHDOG event about 3 s after the start-time
        line; the banner, the reboot notice and tickling lines; no failure report.
zero    kespa 0 with the device: the driver rejects 0, the failure line, the whole
        countdown, status 2, the watchdog stopped and no reset in a grace period.
absent  kespa 3 without a watchdog device: refused, the whole countdown, status 2.
busy    kespa 3 while another process holds and feeds the device: refused, the whole
        countdown, status 2; the holder's watchdog keeps its timeout and still restarts the
        guest once the holder dies.
"""

import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kespa_vm  # noqa: E402

banner = "Watch Dog Timer Tickle Test"
failure_line = "INT 15 function C3 01 failed CF = 1"

cases = {
    "armed": {"delay": 3, "watchdog_device": True, "heartbeat": 30, "grace": 0},
    # A watchdog left running by the refusal would restart the guest 5 s after the open.
    "zero": {"delay": 0, "watchdog_device": True, "heartbeat": 5, "grace": 8},
    "absent": {"delay": 3, "watchdog_device": False, "heartbeat": 30, "grace": 0},
    "busy": {"delay": 3, "watchdog_device": True, "holder": True, "heartbeat": 30,
             "grace": 12},
}

problems = []


def check(condition, message):
    if not condition:
        problems.append(message)


def seconds_of_day(text):
    hours, minutes, seconds = (int(part) for part in text.split(":"))
    return hours * 3600 + minutes * 60 + seconds


def time_after(lines, prefix):
    """The time of day on the screen line that starts with prefix, or None."""
    for line in lines:
        if line.startswith(prefix) and len(line) >= len(prefix) + 8:
            return line[len(prefix):len(prefix) + 8]
    return None


def check_reboot_notice(lines, delay):
    check("System will REBOOT in %02d seconds" % delay in lines, "no reboot notice")
    check(banner in lines, "no banner")


def check_refused_run(lines, notes, delay):
    """A refused arming: one failure line, the whole countdown, status 2."""
    check(lines.count(failure_line) == 1, "not exactly one failure line")
    check(any(line.startswith("WDT FAILED   ") for line in lines), "no failure report")
    check("Waiting 5 more seconds:" in lines, "no waiting line")
    check("status=2" in notes, "kespa did not end with status 2")
    start = time_after(lines, "Start Time   ")
    end = time_after(lines, " " * 13)
    if start and end:
        span = (seconds_of_day(end) - seconds_of_day(start)) % 86400
        check(delay + 6 <= span <= delay + 8,
              "the countdown showed %d s, not the whole %d" % (span, delay + 7))
    else:
        check(False, "no start time or no last waiting time on the screen")


def note_time(result, note):
    """The host time at which a "kespa-vm: note" line had arrived."""
    position = result["serial"].find(("kespa-vm: " + note).encode())
    if position < 0:
        return None
    for offset, moment in result["reads"]:
        if offset > position:
            return moment
    return None


def run_case(name, guest):
    settings = cases[name]
    result = kespa_vm.boot(guest, time_limit=120, **settings)
    text = kespa_vm.normalise(result["serial"])
    screen = kespa_vm.screen_lines(text)
    lines = [line for line, _ in screen]
    notes = kespa_vm.reports(text)
    resets = kespa_vm.watchdog_events(result)
    delay = settings["delay"]

    print("The guest's screen:")
    for line, redraws in screen:
        print("  | " + line + ("   (redrawn %d times)" % redraws if redraws > 1 else ""))
    print("QEMU events: %s" % [(event["event"], event.get("data")) for event in
                               result["events"]])

    check(result["status"] != 124, "QEMU did not end within its time limit")
    check(result["status"] == 0, "QEMU ended with status %d" % result["status"])
    check_reboot_notice(lines, delay)

    if name == "armed":
        check(len(resets) == 1 and resets[0].get("data", {}).get("action") == "reset",
              "no watchdog reset reported by QEMU")
        check(any(line.startswith("Tickling WDT ") for line in lines), "no tickling line")
        check(failure_line not in lines, "the arming was refused")
        check(not any(line.startswith("WDT FAILED") for line in lines),
              "a failure report was printed")
        check(not any(note.startswith("status=") for note in notes),
              "kespa ended before the reset")
        start = kespa_vm.start_line_time(result)
        if resets and start:
            waited = kespa_vm.event_time(resets[0]) - start
            print("From the start-time line to QEMU's WATCHDOG event: %.2f s" % waited)
            check(delay - 1.0 <= waited <= delay + 3.0,
                  "the reset came %.2f s after the start, not about %d s" % (waited, delay))
        return

    check_refused_run(lines, notes, delay)
    if name == "zero":
        check("before state=inactive timeout=5" in notes, "the watchdog ran before kespa")
        check(any(note.startswith("after state=inactive") for note in notes),
              "the refusal left the watchdog running")
        check(not resets, "the guest was restarted by its watchdog after the refusal")
        check("poweroff" in notes, "the grace period did not end")
    elif name == "absent":
        check("before state=none timeout=none" in notes, "the guest has a watchdog device")
        check(not resets, "a watchdog reset without a watchdog")
    elif name == "busy":
        check("before state=active timeout=4" in notes, "the holder did not arm its watchdog")
        check("after state=active timeout=4" in notes,
              "the refused run changed the holder's watchdog")
        check("holder=running" in notes, "the holder did not survive the refused run")
        killed = note_time(result, "holder=killed")
        check(len(resets) == 1 and killed is not None and
              kespa_vm.event_time(resets[0]) > killed,
              "the holder's watchdog did not restart the guest after the holder died")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--guest", required=True, help="guest.json written by kespa_vm.py")
    parser.add_argument("case", choices=sorted(cases))
    options = parser.parse_args()
    run_case(options.case, options.guest)
    for problem in problems:
        print("FAILED: " + problem)
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
