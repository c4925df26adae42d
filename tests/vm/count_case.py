#!/usr/bin/env python3
"""The watchdog's time when a run is stopped or ends, and which watchdog a run names, in the
QEMU guest (guest_init.sh; kespa runs in the foreground and the guest's watch_run waits for
the arming beside it). Times are QEMU's events against the host time at which the
start-time line, or the guest's note of the signal, arrived.

stop_term, stop_int, stop_hup, stop_quit
                i6300esb, kespa 10, the signal 3 s after the arming: the stop is told, with
                the restart's time the start time + 10, and the watchdog resets the guest
                at the start + 10 (not at the signal + 10) before the failure report.
killed          the same with SIGKILL, which cannot be caught: the close that ends kespa
                restarts the watchdog's time-out, and the reset comes at the kill + 10.
stopped_itco    the chipset's TCO, kespa 10: its reset would come at its second time-out,
                about 19 s, after the end of the run (17 s): the run ends with status 2,
                the magic close stops the watchdog (sysfs inactive), and nothing restarts
                the guest in the 40 s after, longer than the chipset's two time-outs.
nowayout_itco   the same with iTCO_wdt's nowayout=1: the end cannot stop it, the last
                line says between which two times it restarts the machine, and the reset
                measured comes between them.
on_time_i6300esb
                i6300esb, kespa 4: the reset at 4.0 s after the start-time line (+-0.15,
                the card counts 1.0066 s a second), before any failure report.
waiting_itco    iTCO, kespa 4: the reset at about 7.2 s, during the waiting phase (after
                the failure report, before the end).
clamped         i6300esb, kespa 65535: the clamp notice, 255 s everywhere (the notice, the
                armed line, the driver's sysfs timeout), and a SIGTERM right after the
                arming tells the restart at the start + 255; the guest then powers off.
two_itco_first, two_itco_first_watchdog1, two_card_first, two_card_first_watchdog1
                Q35's iTCO and an i6300esb in one guest, each load order: /dev/watchdog is
                the driver loaded first, /dev/watchdog1 (KESPA_WATCHDOG_DEVICE) the other.
                The armed line names the device and the driver armed; sysfs shows that one
                active for the delay and the other idle; the reset is that driver's (the
                card at 4 s, the chipset at about 7.2 s).
softdog_first   softdog loaded before the i6300esb's driver: /dev/watchdog is softdog, named
                so, and the reset is the kernel's restart at 4 s, no card's WATCHDOG event.

    count_case.py --guest GUEST_JSON CASE
"""

import os
import re
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "harness"))
import kespa_vm  # noqa: E402
import qemu_session  # noqa: E402
from checks import TIME, after, check, seconds_of_day  # noqa: E402

chipset_first = ["watchdog"] + kespa_vm.chipset_modules
q35 = kespa_vm.drivers["itco"]["machine"]
card = ["-device", "i6300esb"]
identities = {"i6300esb": "i6300ESB timer", "itco": "iTCO_wdt", "softdog": "Software Watchdog"}
# From the start-time line to the reset of a run armed for 4 s, by the driver armed.
reset_at_4 = {"i6300esb": (3.85, 4.15), "itco": (6.9, 7.5), "softdog": (3.85, 4.15)}

# Each case: kespa's delay, the driver (kespa_vm.drivers) with its parameters, what the
# guest does beside kespa (watch), the modules loaded before the driver's and the QEMU
# options that add a second watchdog, KESPA_WATCHDOG_DEVICE, the grace after the run, and
# what the case checks (check; "armed": the driver kespa must arm; "loaded": the drivers
# in the order of their sysfs folders).
cases = {}
for name in ["TERM", "INT", "HUP", "QUIT"]:
    # The grace shows a run the signal ended: the reset then comes at the signal + 10.
    cases["stop_" + name.lower()] = {"delay": 10, "driver": "i6300esb", "check": "stop",
                                     "grace": 12, "watch": {"signal": name, "signal_at": 3}}
cases["killed"] = {"delay": 10, "driver": "i6300esb", "check": "killed", "grace": 16,
                   "watch": {"signal": "KILL", "signal_at": 3}}
cases["stopped_itco"] = {"delay": 10, "driver": "itco", "check": "stopped", "grace": 40}
cases["nowayout_itco"] = {"delay": 10, "driver": "itco", "parameters": {"nowayout": 1},
                          "check": "nowayout", "grace": 30}
cases["on_time_i6300esb"] = {"delay": 4, "driver": "i6300esb", "check": "named",
                             "armed": "i6300esb"}
cases["waiting_itco"] = {"delay": 4, "driver": "itco", "check": "named", "armed": "itco"}
cases["clamped"] = {"delay": 65535, "driver": "i6300esb", "check": "clamped",
                    "watch": {"signal": "TERM", "signal_at": 0, "end_after": 2}}
for device, suffix in [(None, ""), ("/dev/watchdog1", "_watchdog1")]:
    cases["two_itco_first" + suffix] = {
        "delay": 4, "driver": "i6300esb", "extra_modules": chipset_first, "qemu_options": q35,
        "device": device, "check": "named", "watch": {}, "loaded": ["itco", "i6300esb"],
        "armed": "i6300esb" if device else "itco"}
    cases["two_card_first" + suffix] = {
        "delay": 4, "driver": "itco", "extra_modules": ["watchdog", "i6300esb"],
        "qemu_options": card, "device": device, "check": "named", "watch": {},
        "loaded": ["i6300esb", "itco"], "armed": "itco" if device else "i6300esb"}
cases["softdog_first"] = {"delay": 4, "driver": "i6300esb",
                          "extra_modules": ["watchdog", "softdog"], "check": "named",
                          "watch": {}, "loaded": ["softdog", "i6300esb"], "armed": "softdog"}

boot_settings = ["delay", "driver", "parameters", "grace", "device", "extra_modules",
                 "qemu_options", "watch"]


# ---- what the guest showed ---------------------------------------------------------------

def boot_case(name, guest):
    settings = cases[name]
    result = kespa_vm.boot(guest, time_limit=150, **{key: settings[key] for key in boot_settings
                                                     if settings.get(key) is not None})
    text, screen, notes = kespa_vm.ended_run(result)
    check(not any(note.startswith(("insmod", "no /dev/watchdog", "never armed"))
                  for note in notes),
          "a module did not load, its device did not appear or nothing was armed")
    # watch_run's notes come whole, each a line of its own, between kespa's writes: without
    # them the text is kespa's output as it wrote it.
    text = re.sub(r"\nkespa-vm: (?:armed|signal|ended|never armed)[^\n]*\n", "", text)
    run = {"settings": settings, "result": result, "text": text, "notes": notes,
           "lines": [line for line, _ in screen], "start": kespa_vm.start_line_time(result)}
    run["start_shown"] = shown_time(text, r"\nStart Time   " + TIME + r"\n")
    for found in re.finditer(rb"kespa-vm: ([^\r\n]*)", result["serial"]):
        moment = qemu_session.arrival(result, found.end() - 1)
        if run["start"] and moment:
            print("  %6.2f s  %s" % (moment - run["start"], found.group(1).decode("latin-1")))
    check(run["start"] is not None and run["start_shown"] is not None, "no start-time line")
    return run


def shown_time(text, pattern):
    """The time of day in the one match of pattern (its first group), or None."""
    found = re.findall(pattern, text)
    return found[0] if len(found) == 1 else None


def arrival_of(run, pattern):
    """The host time at which the first match of pattern (bytes) had arrived, or None."""
    found = re.search(pattern, run["result"]["serial"])
    return qemu_session.arrival(run["result"], found.end() - 1) if found else None


def note_time(run, note):
    return arrival_of(run, re.escape(("kespa-vm: " + note).encode()) + rb"[\r\n]")


def watchdogs_note(notes, word):
    """The folders of the "armed ..." or "ended ..." note of watch_run:
    {"watchdog0": ("i6300ESB_timer", "active", "4"), ...} (spaces in identities as _)."""
    for note in notes:
        if note.startswith(word + " "):
            folders = {}
            for field in note.split()[1:]:
                folder, _, values = field.partition("=")
                identity, state, timeout = (values.split(",") + ["", "", ""])[:3]
                folders[folder] = (identity, state, timeout)
            return folders
    return {}


def plus(time_text, seconds):
    """The time of day seconds after time_text, as the program shows it."""
    total = (seconds_of_day(time_text) + seconds) % 86400
    return "%02d:%02d:%02d" % (total // 3600, total // 60 % 60, total % 60)


def restart(run, kind):
    """The one restart of the guest, checked to be of the kind ("card": QEMU's WATCHDOG
    event with its reset; "kernel": a guest reset without it); its host time or None."""
    result = run["result"]
    restarts = kespa_vm.restarts(result)
    cards = kespa_vm.watchdog_events(result)
    if not check(len(restarts) == 1, "%d restarts, not one" % len(restarts)):
        return None
    if kind == "card":
        check(len(cards) == 1 and cards[0].get("data", {}).get("action") == "reset",
              "no watchdog reset reported by QEMU")
    else:
        check(not cards, "a card's watchdog reset, not the kernel's own restart")
    return qemu_session.event_time(restarts[0])


def check_between(what, seconds, low, high):
    print("%s: %.2f s (%.2f..%.2f)" % (what, seconds, low, high))
    return check(low <= seconds <= high, "%s: %.2f s, not %.2f..%.2f" % (what, seconds, low, high))


def check_header(run, path="/dev/watchdog", identity=None):
    settings = run["settings"]
    delay = min(settings["delay"], 255)
    identity = identity or identities[settings["driver"]]
    check("Watch Dog Timer Tickle Test" in run["lines"], "no banner")
    check("System will REBOOT in %02d seconds" % delay in run["lines"], "no reboot notice")
    armed_line = "%s: %s, armed for %d s" % (path, identity, delay)
    check(re.search(r"\nStart Time   " + TIME + r"\n" + re.escape(armed_line) + r"\n",
                    run["text"]),
          "the line after the start time is not %r" % armed_line)


def check_not_ended(run):
    check(not any(note.startswith("status=") for note in run["notes"]),
          "kespa ended before the reset")


# ---- the cases -----------------------------------------------------------------------------

def check_stop(run):
    """A caught stop signal: told with the restart's time, which comes at the start + delay."""
    settings = run["settings"]
    delay = settings["delay"]
    signal = settings["watch"]["signal"]
    check_header(run)
    armed = watchdogs_note(run["notes"], "armed")
    check(armed.get("watchdog0", ("", "", ""))[1:] == ("active", str(delay)),
          "the watchdog was not active for %d s when the signal went: %s" % (delay, armed))
    stops = re.findall(r"\nStop asked: the watchdog stays armed until its restart is due at "
                       + TIME + r"\.\n", run["text"])
    due = plus(run["start_shown"], delay) if run["start_shown"] else None
    print("Stop lines: %s; the start time %s + %d s = %s" % (stops, run["start_shown"], delay, due))
    check(stops == [due], "not one stop line with the restart at %s: %s" % (due, stops))
    check(not re.search(r"WDT FAILED", run["text"]), "a failure report before the reset")
    check_not_ended(run)
    sent = note_time(run, "signal " + signal)
    told = arrival_of(run, rb"Stop asked: [^\r\n]*\r*\n")
    if check(sent is not None and told is not None, "no signal note or no stop line"):
        check_between("From SIG%s to the stop line" % signal, told - sent, 0.0, 1.5)
    reset = restart(run, "card")
    if reset is None or sent is None or run["start"] is None:
        return
    check_between("From the start-time line to SIG%s" % signal, sent - run["start"], 2.5, 6.0)
    print("From SIG%s to the reset: %.2f s" % (signal, reset - sent))
    check_between("From the start-time line to the reset", reset - run["start"],
                  delay - 0.5, delay + 0.5)


def check_killed(run):
    """SIGKILL: no stop told; the close at the kill restarts the count."""
    delay = run["settings"]["delay"]
    check_header(run)
    check("Stop asked" not in run["text"], "a stop line after SIGKILL")
    check("status=137" in run["notes"], "kespa did not end by SIGKILL: %s" %
          [note for note in run["notes"] if note.startswith("status=")])
    check(kespa_vm.state_note(run["notes"], "after").get("state") == "active",
          "the watchdog did not run on after the kill")
    sent = note_time(run, "signal KILL")
    reset = restart(run, "card")
    if reset is None or sent is None or run["start"] is None:
        check(False, "no signal note or no reset")
        return
    check_between("From the start-time line to SIGKILL", sent - run["start"], 2.5, 6.0)
    print("From the start-time line to the reset: %.2f s" % (reset - run["start"]))
    check_between("From SIGKILL to the reset", reset - sent, delay - 0.5, delay + 0.5)


def check_failed_run(run):
    """The whole failed run up to its end, status 2; the host time of the end and the time
    of day it showed last."""
    delay = run["settings"]["delay"]
    check_header(run)
    check(run["text"].count("WDT FAILED   ") == 1, "not one failure report")
    check("Waiting 5 more seconds:" in run["lines"], "no waiting line")
    check("status=2" in run["notes"], "kespa did not end with status 2")
    last = re.findall(r" {13}" + TIME + r"(?=[\r\n])", run["text"])
    if not check(last and run["start_shown"], "no waiting clock line"):
        return None, None
    check(after(last[-1], run["start_shown"]) == delay + 7,
          "the countdown ended %d s after the start, not %d" % (
              after(last[-1], run["start_shown"]), delay + 7))
    return note_time(run, "status=2"), last[-1]


def check_stopped(run):
    """The end stopped the chipset's TCO before its second time-out: no restart after."""
    ended, _ = check_failed_run(run)
    check("cannot be stopped" not in run["text"] and "could not be stopped" not in run["text"],
          "the end says the watchdog runs on")
    check(kespa_vm.state_note(run["notes"], "before").get("state") == "inactive",
          "the watchdog ran before kespa")
    check(kespa_vm.state_note(run["notes"], "after").get("state") == "inactive",
          "the watchdog still runs after the end")
    restarts = kespa_vm.restarts(run["result"])
    if restarts and ended:
        print("The restart came %.2f s after the end"
              % (qemu_session.event_time(restarts[0]) - ended))
    check(not restarts, "the guest was restarted after the end")
    check(run["notes"][-1:] == ["poweroff"], "the grace period did not end")
    poweroff = note_time(run, "poweroff")
    if ended and poweroff:
        print("No restart in the %.1f s after the end" % (poweroff - ended))
        check(poweroff - ended >= run["settings"]["grace"] - 0.5, "the grace period was cut")


def check_nowayout(run):
    """The last line's two times (the end + delay, + 2 delay) hold the reset measured."""
    delay = run["settings"]["delay"]
    ended, last_shown = check_failed_run(run)
    check(kespa_vm.state_note(run["notes"], "before").get("nowayout") == "1",
          "the driver is not nowayout")
    check(kespa_vm.state_note(run["notes"], "after").get("state") == "active",
          "sysfs does not say the watchdog runs on")
    output = run["text"].split("kespa-vm: run kespa", 1)[-1].split("kespa-vm: status=", 1)[0]
    told = re.search(r"\nThe watchdog cannot be stopped \(nowayout\): it restarts the machine\n"
                     r"between " + TIME + " and " + TIME +
                     r" \(a chipset's TCO: at its second time-out\)\.\n+\Z", output)
    if not check(told, "the run does not end with the nowayout lines"):
        return
    low, high = told.group(1), told.group(2)
    print("The end shown %s; the restart told between %s and %s" % (last_shown, low, high))
    if last_shown:
        check(low == plus(last_shown, delay) and high == plus(last_shown, 2 * delay),
              "%s..%s is not the end %s + %d .. + %d" % (low, high, last_shown, delay, 2 * delay))
    reset = restart(run, "card")
    if reset is None or run["start"] is None or ended is None:
        return
    print("From the end to the reset: %.2f s" % (reset - ended))
    # The start-time line came as its second began: the time of day of the reset.
    shown = seconds_of_day(run["start_shown"]) + (reset - run["start"])
    check_between("The reset's time of day, from %s" % low, shown - seconds_of_day(low),
                  0.0, after(high, low) + 1.0)


def check_named(run):
    """The watchdog armed is the one named, active in sysfs for the delay, and it is what
    resets the guest, at its own time."""
    settings = run["settings"]
    delay = settings["delay"]
    armed = settings["armed"]
    path = settings.get("device") or "/dev/watchdog"
    check_header(run, path, identities[armed])
    check_not_ended(run)
    if "watch" in settings:
        folders = watchdogs_note(run["notes"], "armed")
        print("sysfs when armed: %s" % folders)
        expected = {"watchdog%d" % number: identities[driver].replace(" ", "_")
                    for number, driver in enumerate(settings["loaded"])}
        check({folder: values[0] for folder, values in folders.items()} == expected,
              "the folders are not %s in the order of loading: %s" % (expected, folders))
        node = "watchdog1" if path == "/dev/watchdog1" else "watchdog0"
        for folder, values in folders.items():
            wanted = ("active", str(delay)) if folder == node else ("inactive",)
            check(values[1:1 + len(wanted)] == wanted,
                  "%s (%s) is %s, not %s" % (folder, values[0], values[1:], wanted))
    reset = restart(run, "kernel" if armed == "softdog" else "card")
    if reset is None or run["start"] is None:
        return
    low, high = reset_at_4[armed]
    check(delay == 4, "the reset times are those of kespa 4")
    check_between("From the start-time line to the reset by %s" % identities[armed],
                  reset - run["start"], low, high)
    failed = arrival_of(run, rb"WDT FAILED   \d\d:\d\d:\d\d\r*\n")
    if armed == "itco":
        check(failed is not None and failed < reset and "Waiting 5 more seconds:" in run["lines"],
              "the chipset's reset did not come in the waiting phase")
    else:
        check(failed is None, "a failure report before the reset")


def check_clamped(run):
    """65535: the clamp to 255 s, taken by the driver, the stop told for the start + 255."""
    check("Delay Value greater than 255, truncating to 255 seconds." in run["lines"],
          "no clamp notice")
    check_header(run)
    check("System will REBOOT in 255 seconds" in run["lines"], "the notice is not 255 s")
    for word in ["armed", "ended"]:
        folders = watchdogs_note(run["notes"], word)
        check(folders.get("watchdog0", ("", "", ""))[1:] == ("active", "255"),
              "sysfs (%s) does not say active for 255 s: %s" % (word, folders))
    stops = re.findall(r"\nStop asked: the watchdog stays armed until its restart is due at "
                       + TIME + r"\.\n", run["text"])
    due = plus(run["start_shown"], 255) if run["start_shown"] else None
    print("Stop lines: %s; the start time %s + 255 s = %s" % (stops, run["start_shown"], due))
    check(stops == [due], "not one stop line with the restart at %s: %s" % (due, stops))
    check(not kespa_vm.restarts(run["result"]), "a restart long before 255 s")
    check(run["notes"][-1:] == ["poweroff"], "the guest did not power off after the stop line")


checkers = {"stop": check_stop, "killed": check_killed, "stopped": check_stopped,
            "nowayout": check_nowayout, "named": check_named, "clamped": check_clamped}


def run_case(name, guest):
    checkers[cases[name]["check"]](boot_case(name, guest))


def main():
    kespa_vm.case_main(__doc__.split("\n")[0], cases, run_case)


if __name__ == "__main__":
    main()
