#!/usr/bin/env python3
"""One case of KESPA.EFI with Secure Boot on: OVMF built for it, on a machine with SMM, its
variable store with Microsoft's keys as PCs ship, the stick as the only (USB) disk.

sb_unsigned   KESPA-USB.IMG as built without a key: the firmware refuses the stick and then
              its own shell, in the words both guides quote; nothing runs, no reset in
              the 15 s after the last line.
sb_db         the stick with KESPA.EFI signed by the tests' key, the key's certificate added
              to db (as a PC's setup does): the test runs, the reset comes at the delay
              (3 s), the next boot says PASSED.
sb_shim       KESPA-USB-SB.IMG on fresh Microsoft variables: shim's refusal box, then
              MokManager driven on the serial console to enrol KESPA.CER from the stick
              (each screen's words as both guides quote them), its reboot; the next boot on the same variables goes straight to the test
              (no box, no MokManager), reset at the delay; the one after says PASSED.
sb_no_sbat    the Secure-Boot stick with a signed KESPA.EFI built without its .sbat
              section, the key in db: shim refuses it with its box, nothing runs; the same
              variables with the real KESPA.EFI on that stick: the test runs and resets.
shim_limit    KESPA-USB-SB.IMG on fresh Microsoft variables, nothing typed at shim's box:
              the firmware's 5-minute limit for a boot option resets the machine about
              300 s after the box came (the guides tell the technician not to pause).
"""

import argparse
import os
import re
import shutil
import sys
import tempfile
import threading
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "harness"))
sys.path.insert(0, here)
import qemu_session  # noqa: E402
import uefi_vm  # noqa: E402
from checks import check, report  # noqa: E402
from no_shell_case import (after_boot_manager, banner, check_reset_time,  # noqa: E402
                           next_step, passed_verdict, show, stick)

# What the firmware prints when Secure Boot refuses the stick, and then its own shell.
refusal_words = [b"Access Denied", b"Security Violation",
                 b"No bootable option or device was found."]
shim_refusal = b"Verification failed: (0x1A) Security Violation"
mok_prompt = b"Press any key to perform MOK management"
# MokManager's screens in the order of an enrolment from the stick: the text that shows
# the screen is there, and the menu item to choose on it.
enrolment = [
    (b"Perform MOK management", "Enroll key from disk"),
    (b"Remember to make sure it is a genuine key before Enrolling it", "KESPA"),
    (b"Remember to make sure it is a genuine key before Enrolling it", "KESPA.CER"),
    (b"[Enroll MOK]", "Continue"),
    (b"Enroll the key(s)?", "Yes"),
    (b"Perform MOK management", "Reboot"),
]
# The words of those screens that the guides quote for the technician to follow.
quoted_screens = [shim_refusal, mok_prompt, b"Booting in 10 seconds", b"Perform MOK management",
                  b"Enroll key from disk", b"Select Key", b"KESPA.CER", b"[Enroll MOK]",
                  b"View key 0", b"Continue", b"Enroll the key(s)?", b"Yes", b"Reboot"]
down, enter = b"\x1b[B", b"\r"
# A menu is read once nothing more has come for this long; one without the item sought
# is given up after the longer time.
menu_quiet = 1.0
menu_wait = 20.0
delay = 3


def menu_items(text):
    """The words of a MokManager screen after its title: each text between the box's
    characters and the line ends, blank ones dropped."""
    return [item.strip().decode("latin-1") for item in re.split(rb"[^\x20-\x7e]+", text)
            if item.strip()]


def boot_driven(drives, variables, steps, quit_when=None, quit_quiet=None, time_limit=150):
    """Boots with Secure Boot on. steps: (text, keys or a menu item) in order: once the text
    has come (after the previous step's keys) the keys are typed; for a menu item, once
    nothing more has come for menu_quiet, as many downs as the item lies below the first
    of the menu after the text, then Enter. quit_quiet: quit once nothing has come for that many seconds.
    Returns the result and the steps taken, each with the host time of its keys."""
    state = {"serial": b"", "last_read": time.time(), "from": 0, "taken": [], "done": False,
             "guest": None, "quitting": False}

    def drive():
        while not state["done"]:
            time.sleep(0.1)
            quiet = time.time() - state["last_read"]
            guest, serial = state["guest"], state["serial"]
            if guest is None:
                continue
            if len(state["taken"]) < len(steps):
                text, action = steps[len(state["taken"])]
                screen = uefi_vm.plain(serial[state["from"]:])
                at = screen.find(text)
                # Keys at once (shim's prompt counts down each second); a menu once drawn.
                if at < 0 or (not isinstance(action, bytes) and quiet < menu_quiet):
                    continue
                if isinstance(action, bytes):
                    keys = action
                else:
                    items = menu_items(screen[at + len(text):])
                    if action not in items and quiet < menu_wait:
                        continue
                    if action not in items:
                        print("menu after %r: %s, no %r" % (text, items, action))
                        state["taken"].append((text, None, time.time()))
                        qemu_session.qmp_send(guest["connection"], "quit")
                        return
                    keys = down * items.index(action) + enter
                guest["process"].stdin.write(keys)
                guest["process"].stdin.flush()
                state["from"] = len(serial)
                state["taken"].append((text, action, time.time()))
            elif quit_quiet is not None and quiet >= quit_quiet and not state["quitting"]:
                state["quitting"] = True
                qemu_session.qmp_send(guest["connection"], "quit")

    def on_guest(serial, guest):
        state["serial"], state["guest"], state["last_read"] = serial, guest, time.time()

    watcher = threading.Thread(target=drive)
    watcher.start()
    try:
        result = uefi_vm.boot_machine(drives, time_limit=time_limit, variables=variables,
                                      secure_boot=True, on_guest=on_guest,
                                      quit_when=quit_when)
    finally:
        state["done"] = True
        watcher.join()
    return result, state["taken"]


def refused(serial):
    """Shim's box, or the firmware's last words after a refusal: nothing more will come."""
    plain = uefi_vm.plain(serial)
    return shim_refusal in plain or refusal_words[-1] in plain


def boot_test(disk, variables, what):
    """A boot that should test: the banner, no shim box, no MokManager, the reset at the
    delay. Returns the program's plain text."""
    result, _ = boot_driven(uefi_vm.usb_stick(disk), variables, [], time_limit=120,
                            quit_when=refused)
    print("---- %s" % what)
    show(result)
    plain = uefi_vm.plain(result["serial"])
    check(shim_refusal not in plain and mok_prompt not in plain,
          "%s: shim's box or MokManager came" % what)
    check(banner in plain, "%s: the program did not start" % what)
    check_reset_time(result, delay)
    start = uefi_vm.line_arrival(result, "Start Time   ")
    if start is not None:
        print("%s: the start-time line %.1f s after the first serial output" % (what, start - result["reads"][0][1]
                                                                  if result["reads"] else 0))
    return plain


def boot_verdict(disk, variables, what):
    """The boot after a passed test: the verdict, PASSED; quit once it asks for the key."""
    result, _ = boot_driven(uefi_vm.usb_stick(disk), variables, [],
                            quit_when=lambda serial: next_step in uefi_vm.plain(serial)
                            or refused(serial))
    print("---- %s" % what)
    show(result)
    check("guest-reset" not in uefi_vm.shutdowns(result), "%s: a reset came" % what)
    plain = uefi_vm.plain(result["serial"])
    check(mok_prompt not in plain, "%s: MokManager came again" % what)
    passed_verdict(uefi_vm.plain(after_boot_manager(result["serial"])), delay, what)


def check_quoted(words, screen, options):
    """Each of words is on the screen and quoted in both guides (their line breaks
    read as blanks)."""
    guides = {}
    for path in (options.manual, options.guide):
        with open(path, "rb") as source:
            guides[os.path.basename(path)] = b" ".join(source.read().split())
    for text in words:
        check(text in screen, "the screen does not show %r" % text)
        for name, guide in guides.items():
            check(text in guide, "%s does not quote %r" % (name, text))


def run_sb_unsigned(options, directory):
    disk = stick(directory, options.unsigned_stick, b"%d\r\n" % delay)
    variables = uefi_vm.secure_variables(directory)
    result, _ = boot_driven(uefi_vm.usb_stick(disk), variables, [], quit_quiet=15,
                            time_limit=120)
    show(result)
    plain = uefi_vm.plain(result["serial"])
    check_quoted(refusal_words, plain, options)
    check(banner not in plain, "the unsigned program ran")
    check(uefi_vm.shutdowns(result) == ["host-qmp-quit"],
          "not quit after 15 quiet seconds: %s" % uefi_vm.shutdowns(result))


def run_sb_db(options, directory):
    disk = stick(directory, os.path.join(options.folder, "KESPA-USB.IMG"), b"%d\r\n" % delay)
    variables = uefi_vm.secure_variables(directory, [os.path.join(options.folder,
                                                                  "KESPA.CER")])
    boot_test(disk, variables, "boot 1, the key in db")
    boot_verdict(disk, variables, "boot 2")


def run_sb_shim(options, directory):
    disk = stick(directory, os.path.join(options.folder, "KESPA-USB-SB.IMG"),
                 b"%d\r\n" % delay)
    variables = uefi_vm.secure_variables(directory)
    steps = [(shim_refusal, enter), (mok_prompt, b" ")] + enrolment
    result, taken = boot_driven(uefi_vm.usb_stick(disk), variables, steps)
    print("---- boot 1, the enrolment")
    show(result)
    for text, action, moment in taken:
        print("%.1f s: %r -> %r" % (moment - result["reads"][0][1], text, action))
    check([step[1] for step in taken] == [step[1] for step in steps],
          "the enrolment stopped after %d of %d screens" % (len(taken), len(steps)))
    screen = b" ".join(re.split(rb"[^\x20-\x7e]+", uefi_vm.plain(result["serial"])))
    check_quoted(quoted_screens, b" ".join(screen.split()), options)
    check(banner not in uefi_vm.plain(result["serial"]), "boot 1: the program ran unenrolled")
    check(uefi_vm.shutdowns(result) == ["guest-reset"],
          "boot 1: MokManager's reboot did not come: %s" % uefi_vm.shutdowns(result))
    boot_test(disk, variables, "boot 2, the same variables")
    boot_verdict(disk, variables, "boot 3")


def run_sb_no_sbat(options, directory):
    variables = uefi_vm.secure_variables(directory, [os.path.join(options.folder,
                                                                  "KESPA.CER")])
    disk = stick(directory, os.path.join(options.folder, "KESPA-USB-SB-NO-SBAT.IMG"),
                 b"%d\r\n" % delay)
    result, _ = boot_driven(uefi_vm.usb_stick(disk), variables, [],
                            quit_when=lambda serial: shim_refusal in uefi_vm.plain(serial))
    print("---- without .sbat")
    show(result)
    plain = uefi_vm.plain(result["serial"])
    check(shim_refusal in plain, "shim did not refuse the program without .sbat")
    check(banner not in plain, "the program without .sbat ran")
    os.remove(disk)
    disk = stick(directory, os.path.join(options.folder, "KESPA-USB-SB.IMG"),
                 b"%d\r\n" % delay)
    boot_test(disk, variables, "with .sbat, the same variables")


def run_shim_limit(options, directory):
    disk = stick(directory, os.path.join(options.folder, "KESPA-USB-SB.IMG"),
                 b"%d\r\n" % delay)
    variables = uefi_vm.secure_variables(directory)
    result, _ = boot_driven(uefi_vm.usb_stick(disk), variables, [], time_limit=420)
    plain = uefi_vm.plain(result["serial"])
    check(shim_refusal in plain, "no shim box")
    box = qemu_session.arrival(result, result["serial"].find(b"Verification failed"))
    reset = uefi_vm.shutdown_time(result)
    check(uefi_vm.shutdowns(result) == ["guest-reset"],
          "no reset at shim's box: %s" % uefi_vm.shutdowns(result))
    if check(box is not None and reset is not None, "no box or no reset"):
        print("From shim's box to the reset: %.1f s" % (reset - box))
        check(290 <= reset - box <= 310, "the reset came %.1f s after shim's box, not about "
              "300 s" % (reset - box))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--folder", required=True,
                        help="the Secure Boot cases' build folder: sticks, KESPA.CER")
    parser.add_argument("--unsigned-stick", required=True, help="KESPA-USB.IMG, unsigned")
    parser.add_argument("--manual", required=True, help="the stick's KESPA.TXT")
    parser.add_argument("--guide", required=True, help="docs/technician.md")
    parser.add_argument("case", choices=["sb_unsigned", "sb_db", "sb_shim", "sb_no_sbat",
                                         "shim_limit"])
    options = parser.parse_args()
    directory = tempfile.mkdtemp(prefix="kespa-sb-")
    try:
        {"sb_unsigned": run_sb_unsigned, "sb_db": run_sb_db, "sb_shim": run_sb_shim,
         "sb_no_sbat": run_sb_no_sbat, "shim_limit": run_shim_limit}[options.case](
             options, directory)
    finally:
        shutil.rmtree(directory, ignore_errors=True)
    return report()


if __name__ == "__main__":
    sys.exit(main())
