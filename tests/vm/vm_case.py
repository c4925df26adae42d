#!/usr/bin/env python3
"""One case of kespa in the QEMU guest, checked against what QEMU and the guest report.

armed_DRIVER    kespa 4 with i6300esb, ib700 or softdog: accepted, the guest restarted
                about 4 s after the start-time line (WATCHDOG, or softdog's guest reset);
                the banner, the reboot notice and tickling lines; no failure report.
zero_DRIVER     kespa 0: refused without opening the device, the whole countdown,
                status 3, the watchdog never started and no restart in a grace period
                longer than the driver's timeout (5 s).
nowayout_DRIVER kespa 0 with i6300esb or softdog loaded with nowayout=1: as zero; a
                refusal after the open could not be undone.
range_ib700     kespa 31, outside ib700's 0..30: refused by the driver after the open,
                stopped by the magic close, no restart although the open started it.
nowayout_range_ib700
                ib700 with nowayout=1, which has no sysfs to say so: kespa 31 is refused
                after the open and the magic close cannot stop it: the refusal line, and
                the restart at the driver's timeout (4 s), not the delay. What a
                technician sees under nowayout when a refusal comes after the open.
not_a_watchdog  the guest's second serial port named as the device: refused, and nothing
                written into it (the host file behind it stays empty).
output_closed   kespa 3 >&- with the i6300esb: the device must not become standard output;
                the guest restarts about 3 s after kespa starts, as with it open.
absent          kespa 3 without a watchdog device: refused, the whole countdown, status 3.
busy            kespa 3 while another process holds and feeds the device: refused, the whole
                countdown, status 3; the holder's watchdog keeps its timeout and still
                restarts the guest once the holder dies.
armed_itco      kespa 4 with the Q35 chipset's TCO (iTCO_wdt), its reset not disabled: accepted,
                and the chipset resets the guest (WATCHDOG); the time from the start-time line
                is shown. It counts in 0.6 s ticks and resets at its second time-out, so the
                reset may come after the failure report: the report must then come first and
                the program must not have ended.
noreboot_itco   the same with the chipset's NO_REBOOT strap set: accepted, the whole failed
                run, status 2, and no restart in a grace period after it.
armed_ipmi      kespa 4 with the BMC's watchdog (ipmi_watchdog, its own timeout 30 s):
                accepted, and the BMC resets the guest 3.5 to 5 s after the start-time line,
                before any failure report.
zero_ipmi       kespa 0 with the BMC's watchdog at a 5 s timeout: refused, the whole
                countdown, status 3, no restart in a grace period longer than that timeout.
unanswered_i6300esb
                kespa 4 with the i6300esb whose time-out QEMU answers with nothing
                (-action watchdog=none): accepted, the card's time-out comes at the delay
                (WATCHDOG, action none), nothing restarts the guest, and the whole failed
                run follows: WDT FAILED, status 2.
boot_status     the guest may reboot: boot 1 runs kespa 3 and the i6300esb restarts it; boot 2
                reads bootstatus 32 (the card's reset) and reboots with reboot -f; boot 3
                reads 0. A power-on reads 0 too.
"""

import os
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "harness"))
import kespa_vm  # noqa: E402
import qemu_session  # noqa: E402
from checks import after, check  # noqa: E402

banner = "Watch Dog Timer Tickle Test"
failure_line = "INT 15 function C3 01 failed CF = 1"

# A watchdog wrongly started by a refused run restarts the guest 5 s after the open; the
# grace period after the countdown is longer than that.
short_timeout = {"i6300esb": {"heartbeat": 5}, "ib700": {"timeout": 4},
                 "softdog": {"soft_margin": 5}, "ipmi": {"timeout": 5}}
# Drivers without a /sys/class/watchdog folder.
no_sysfs = ["ib700", "ipmi"]
grace = 8

cases = {}
for name in ["i6300esb", "ib700", "softdog"]:
    cases["armed_" + name] = {"delay": 4, "driver": name}
    cases["zero_" + name] = {"delay": 0, "driver": name, "parameters": short_timeout[name],
                             "grace": grace}
for name in ["i6300esb", "softdog"]:
    cases["nowayout_" + name] = {"delay": 0, "driver": name, "grace": grace,
                                 "parameters": dict(short_timeout[name], nowayout=1)}
cases["range_ib700"] = {"delay": 31, "driver": "ib700", "parameters": short_timeout["ib700"],
                        "grace": 3}
cases["nowayout_range_ib700"] = {"delay": 31, "driver": "ib700",
                                 "parameters": dict(short_timeout["ib700"], nowayout=1)}
cases["not_a_watchdog"] = {"delay": 3, "driver": "i6300esb", "device": "/dev/ttyS1",
                           "parameters": short_timeout["i6300esb"], "grace": grace}
cases["output_closed"] = {"delay": 3, "driver": "i6300esb", "output_closed": True}
cases["absent"] = {"delay": 3, "driver": "i6300esb", "qemu_device": False}
cases["busy"] = {"delay": 3, "driver": "i6300esb", "holder": True, "grace": 12}
cases["boot_status"] = {"delay": 3, "driver": "i6300esb", "rebooting": True}
cases["unanswered_i6300esb"] = {"delay": 4, "driver": "i6300esb",
                                "qemu_options": ["-action", "watchdog=none"]}
cases["armed_itco"] = {"delay": 4, "driver": "itco"}
cases["noreboot_itco"] = {"delay": 4, "driver": "itco_noreboot", "grace": 4}
cases["armed_ipmi"] = {"delay": 4, "driver": "ipmi", "parameters": {"timeout": 30}}
cases["zero_ipmi"] = {"delay": 0, "driver": "ipmi", "parameters": short_timeout["ipmi"],
                      "grace": grace}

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
    """A refused arming: one failure line and its reason, the whole countdown, status 3."""
    check(lines.count(failure_line) == 1, "not exactly one failure line")
    reasons = [line for line in lines if line.startswith("AH = ")]
    check(len(reasons) == 1 and lines.index(reasons[0]) == lines.index(failure_line) + 1,
          "no reason line right after the failure line: %r" % reasons)
    check_whole_run(lines, notes, delay, 3)


def check_whole_run(lines, notes, delay, status=2):
    """The countdown ran out: the failure report, the waiting lines, the status (2: armed
    and not restarted, 3: refused)."""
    check(any(line.startswith("WDT FAILED   ") for line in lines), "no failure report")
    check("Waiting 5 more seconds:" in lines, "no waiting line")
    check("status=%d" % status in notes, "kespa did not end with status %d" % status)
    start = time_after(lines, "Start Time   ")
    end = time_after(lines, " " * 13)
    if start and end:
        span = after(end, start)
        check(delay + 6 <= span <= delay + 8,
              "the countdown showed %d s, not the whole %d" % (span, delay + 7))
    else:
        check(False, "no start time or no last waiting time on the screen")


def note_time(result, note):
    """The host time at which a "kespa-vm: note" line had arrived."""
    return qemu_session.arrival(result, result["serial"].find(("kespa-vm: " + note).encode()))


def check_restart_after(result, since, delay, what):
    restarts = kespa_vm.restarts(result)
    check(len(restarts) == 1, "%d restarts, not one" % len(restarts))
    if restarts and since is not None:
        waited = qemu_session.event_time(restarts[0]) - since
        print("From %s to the restart (%s): %.2f s" % (what, restarts[0]["event"], waited))
        check(delay - 1.0 <= waited <= delay + 3.0,
              "the restart came %.2f s after %s, not about %d s" % (waited, what, delay))
    else:
        check(False, "no %s or no restart" % what)


def check_armed(result, lines, notes, settings):
    delay = settings["delay"]
    check_reboot_notice(lines, delay)
    check(any(line.startswith("Tickling WDT ") for line in lines), "no tickling line")
    check(failure_line not in lines, "the arming was refused")
    check(not any(line.startswith("WDT FAILED") for line in lines),
          "a failure report was printed")
    check(not any(note.startswith("status=") for note in notes), "kespa ended before the reset")
    if kespa_vm.drivers[settings["driver"]]["device"]:
        resets = kespa_vm.watchdog_events(result)
        check(len(resets) == 1 and resets[0].get("data", {}).get("action") == "reset",
              "no watchdog reset reported by QEMU")
    check_restart_after(result, kespa_vm.start_line_time(result), delay, "the start-time line")


def check_never_started(result, notes, settings):
    """No restart, and where sysfs shows it, the watchdog stayed inactive throughout."""
    check(not kespa_vm.restarts(result), "the guest was restarted after the refusal")
    check("poweroff" in notes, "the grace period did not end")
    if settings["driver"] not in no_sysfs:
        check(kespa_vm.state_note(notes, "before").get("state") == "inactive",
              "the watchdog ran before kespa")
        check(kespa_vm.state_note(notes, "after").get("state") == "inactive",
              "the refusal left the watchdog running")


def check_itco(result, lines, notes, settings):
    """Armed, and reset by the chipset, late or not: what the technician meets is shown."""
    delay = settings["delay"]
    check_reboot_notice(lines, delay)
    check(failure_line not in lines, "the arming was refused")
    check("before state=inactive timeout=30 nowayout=0" in notes,
          "the chipset's watchdog did not come up idle: %s" % notes)
    check(not any(note.startswith("status=") for note in notes), "kespa ended before the reset")
    resets = kespa_vm.watchdog_events(result)
    check(len(resets) == 1 and resets[0].get("data", {}).get("action") == "reset",
          "no reset by the chipset reported by QEMU")
    start = kespa_vm.start_line_time(result)
    if not check(start is not None and resets, "no start-time line or no reset"):
        return
    waited = qemu_session.event_time(resets[0]) - start
    report_seen = any(line.startswith("WDT FAILED   ") for line in lines)
    print("From the start-time line to the chipset's reset: %.2f s (failure report %s)"
          % (waited, "shown first" if report_seen else "not shown"))
    # Whole 0.6 s ticks, reset at the second time-out: up to twice the delay, rounded up.
    check(delay - 1.0 <= waited <= 2 * delay + 2.0,
          "the chipset reset %.2f s after the start, not within two time-outs" % waited)
    if waited > delay + 1.5:
        check(report_seen, "the reset came %.2f s after the start without a failure report"
              % waited)


def check_noreboot(result, lines, notes, settings):
    check_reboot_notice(lines, settings["delay"])
    check(failure_line not in lines, "the arming was refused")
    check_whole_run(lines, notes, settings["delay"])
    check(not kespa_vm.restarts(result), "the guest was restarted with NO_REBOOT set")
    check("poweroff" in notes, "the grace period did not end")


def check_unanswered(result, lines, notes, settings):
    """The card timed out at the delay, the machine did not answer it: a failed run."""
    delay = settings["delay"]
    check_reboot_notice(lines, delay)
    check(failure_line not in lines, "the arming was refused")
    check_whole_run(lines, notes, delay)
    timeouts = kespa_vm.watchdog_events(result)
    check(len(timeouts) == 1 and timeouts[0].get("data", {}).get("action") == "none",
          "not one WATCHDOG event with the action none: %s" % timeouts)
    check(not [event for event in result["events"] if event.get("event") in ("SHUTDOWN", "RESET")
               and event.get("data", {}).get("reason") == "guest-reset"],
          "the guest was restarted")
    start = kespa_vm.start_line_time(result)
    failed = qemu_session.line_arrival(result, "WDT FAILED   ")
    if check(timeouts and start is not None and failed is not None,
             "no time-out, no start-time line or no failure report"):
        waited = qemu_session.event_time(timeouts[0]) - start
        print("From the start-time line to the card's time-out: %.2f s, to the failure "
              "report: %.2f s" % (waited, failed - start))
        check(delay - 0.5 <= waited <= delay + 1.0 and failed > qemu_session.event_time(
              timeouts[0]), "the time-out came %.2f s after the start, not at the delay and "
              "before the failure report" % waited)


def check_ipmi(result, lines, notes, settings):
    delay = settings["delay"]
    check_reboot_notice(lines, delay)
    check(failure_line not in lines, "the arming was refused")
    check(not any(line.startswith("WDT FAILED") for line in lines),
          "a failure report was printed")
    check(not any(note.startswith("status=") for note in notes), "kespa ended before the reset")
    restarts = kespa_vm.restarts(result)
    start = kespa_vm.start_line_time(result)
    check(len(restarts) == 1, "%d restarts, not one" % len(restarts))
    if check(restarts and start is not None, "no start-time line or no restart"):
        waited = qemu_session.event_time(restarts[0]) - start
        print("From the start-time line to the BMC's reset (%s): %.2f s"
              % (restarts[0]["event"], waited))
        check(delay - 0.5 <= waited <= delay + 1.0,
              "the BMC reset %.2f s after the start, not %.1f..%.1f s"
              % (waited, delay - 0.5, delay + 1.0))


def boot_case(name, guest):
    """Boots the guest for the case; its settings, the result, the screen's lines, the
    harness notes and what reached the spare serial port."""
    settings = dict(cases[name])
    spare = None
    if name == "not_a_watchdog":
        spare = tempfile.NamedTemporaryFile(prefix="kespa-vm-ttyS1-", delete=False)
        spare.close()
        settings["spare_serial"] = spare.name
    try:
        result = kespa_vm.boot(guest, time_limit=150, **settings)
        spare_bytes = open(spare.name, "rb").read() if spare else b""
    finally:
        if spare:
            os.unlink(spare.name)
    text, screen, notes = kespa_vm.ended_run(result)
    check(not any(note.startswith(("insmod", "no /dev/watchdog")) for note in notes),
          "a module did not load, or its device did not appear")
    return settings, result, [line for line, _ in screen], notes, spare_bytes


def check_output_closed(result, lines, notes, delay):
    check(not any(line.startswith(("Start Time", "Tickling")) for line in lines),
          "kespa's output reached the console")
    check(not any(note.startswith("status=") for note in notes),
          "kespa ended before the reset")
    check_restart_after(result, note_time(result, "run kespa"), delay, "kespa's start")


def check_nowayout_range(result, lines, notes, delay):
    check_reboot_notice(lines, delay)
    check(lines.count(failure_line) == 1, "not exactly one failure line")
    check(not any(note.startswith("status=") for note in notes),
          "the countdown ended before the restart")
    check_restart_after(result, kespa_vm.start_line_time(result),
                        short_timeout["ib700"]["timeout"], "the start-time line")


def check_busy(result, notes):
    """The holder's watchdog untouched by the refused run, and restarting once it died."""
    before = kespa_vm.state_note(notes, "before")
    check(before.get("state") == "active" and before.get("timeout") == "4",
          "the holder did not arm its watchdog")
    after_run = kespa_vm.state_note(notes, "after")
    check(after_run.get("state") == "active" and after_run.get("timeout") == "4",
          "the refused run changed the holder's watchdog")
    check("holder=running" in notes, "the holder did not survive the refused run")
    killed = note_time(result, "holder=killed")
    resets = kespa_vm.watchdog_events(result)
    check(len(resets) == 1 and killed is not None and
          qemu_session.event_time(resets[0]) > killed,
          "the holder's watchdog did not restart the guest after the holder died")


def check_refused_case(name, result, lines, notes, settings, spare_bytes):
    """The cases whose arming is refused: the whole countdown, and what each adds."""
    check_reboot_notice(lines, settings["delay"])
    check_refused_run(lines, notes, settings["delay"])
    before = kespa_vm.state_note(notes, "before")
    if name.startswith(("zero_", "nowayout_")):
        check_never_started(result, notes, settings)
        if name.startswith("nowayout_"):
            check(before.get("nowayout") == "1", "the driver is not nowayout")
    elif name == "range_ib700":
        check(not kespa_vm.restarts(result), "the refused arming left ib700 running")
        check("poweroff" in notes, "the grace period did not end")
    elif name == "not_a_watchdog":
        check(spare_bytes == b"", "kespa wrote %r into the serial port" % spare_bytes)
        check(before.get("state") == "inactive" and
              kespa_vm.state_note(notes, "after").get("state") == "inactive",
              "the watchdog was started")
        check(not kespa_vm.restarts(result), "a restart")
    elif name == "absent":
        check(before.get("state") == "none", "the guest has a watchdog device")
        check(not kespa_vm.restarts(result), "a watchdog reset without a watchdog")
    elif name == "busy":
        check_busy(result, notes)


def run_case(name, guest):
    settings, result, lines, notes, spare_bytes = boot_case(name, guest)
    if name == "armed_itco":
        check_itco(result, lines, notes, settings)
    elif name == "noreboot_itco":
        check_noreboot(result, lines, notes, settings)
    elif name == "armed_ipmi":
        check_ipmi(result, lines, notes, settings)
    elif name == "unanswered_i6300esb":
        check_unanswered(result, lines, notes, settings)
    elif name.startswith("armed_"):
        check_armed(result, lines, notes, settings)
    elif name == "output_closed":
        check_output_closed(result, lines, notes, settings["delay"])
    elif name == "boot_status":
        check_boot_status(result, lines, notes)
    elif name == "nowayout_range_ib700":
        check_nowayout_range(result, lines, notes, settings["delay"])
    else:
        check_refused_case(name, result, lines, notes, settings, spare_bytes)


def check_boot_status(result, lines, notes):
    boots = [note for note in notes if note.startswith("boot=")]
    print("Boots: %s" % boots)
    check(boots == ["boot=1 bootstatus=0", "boot=2 bootstatus=32", "boot=3 bootstatus=0"],
          "the boot statuses were %s, not 0 (power-on), 32 (watchdog), 0 (reboot -f)" % boots)
    check(failure_line not in lines, "the arming was refused")
    check(not any(note.startswith("status=") for note in notes),
          "kespa ended before the reset")
    check(len(kespa_vm.watchdog_events(result)) == 1, "not one WATCHDOG event")
    check(notes[-1:] == ["poweroff"], "the third boot did not power off")
    start = kespa_vm.start_line_time(result)
    resets = kespa_vm.watchdog_events(result)
    if start and resets:
        print("From the start-time line to the WATCHDOG event: %.2f s"
              % (qemu_session.event_time(resets[0]) - start))


def main():
    kespa_vm.case_main(__doc__.split("\n")[0], cases, run_case)


if __name__ == "__main__":
    main()
