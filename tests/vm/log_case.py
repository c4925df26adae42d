#!/usr/bin/env python3
"""A log on the machine under test that survives the restart it waits for.

In the QEMU guest, `kespa 3 > /dev/vda` (the guest's virtio disk) runs until the emulated
i6300esb watchdog resets the guest. Afterwards the disk image on the host is read:

committed       the log holds the banner, the reboot notice, the start-time line and each
                second's tickling line once, up to the second before the restart.
without_commit  the same with a build that never commits (KESPA_TEST_WITHOUT_COMMIT): the
                log is lost with the guest's memory, which shows that the check can fail.

    log_case.py prepare --source DIR --work DIR [--generator G]
    log_case.py committed|without_commit --work DIR
"""

import argparse
import os
import re
import subprocess
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
sys.path.insert(0, os.path.join(here, ".."))
import kespa_vm  # noqa: E402
from checks import TIME, after, check, report, times_in  # noqa: E402

modules = ["watchdog", "i6300esb", "virtio", "virtio_ring", "virtio_pci_legacy_dev",
           "virtio_pci_modern_dev", "virtio_pci", "virtio_blk"]
programs = {"committed": "kespa", "without_commit": "kespa-without-commit"}
disk_size = 1 << 20


def build_without_commit(source, work, generator):
    """kespa built with the test-only switch that leaves out every commit."""
    without = os.path.join(work, "build-static-without-commit")
    os.makedirs(without, exist_ok=True)
    # The test-only switch: set before the first configure of that build.
    if not os.path.exists(os.path.join(without, "CMakeCache.txt")):
        kespa_vm.run(["cmake", "-S", source, "-B", without, "-DKESPA_TEST_WITHOUT_COMMIT=ON"]
                     + (["-G", generator] if generator else []), stdout=subprocess.DEVNULL)
    return kespa_vm.build_static_kespa(source, without, "")


def prepare(source, work, generator):
    os.makedirs(work, exist_ok=True)
    committed = kespa_vm.build_static_kespa(source, os.path.join(work, "build-static"), generator)
    uncommitted = build_without_commit(source, work, generator)
    kernel_directory = kespa_vm.fetch_kernel(kespa_vm.cache_directory())
    module_directory = os.path.join(work, "modules")
    kespa_vm.extract_modules(kernel_directory, module_directory, modules)
    files = [("init", os.path.join(here, "log_init.sh"), 0o755),
             ("bin/kespa", committed, 0o755), ("bin/kespa-without-commit", uncommitted, 0o755)]
    files += [("lib/modules/%s.ko" % name, os.path.join(module_directory, name + ".ko"), 0o644)
              for name in modules]
    initramfs = os.path.join(work, "log-initramfs.cpio")
    kespa_vm.build_initramfs(files, kespa_vm.find_busybox(), initramfs)
    kespa_vm.write_guest(os.path.join(work, "log-guest.json"), kernel_directory, initramfs)


HEADER = re.compile(rb"\r\nWatch Dog Timer Tickle Test\r\n\r\nSystem will REBOOT in 03 seconds"
                    rb"\r\nStart Time   " + TIME.encode() +
                    rb"\r\n((?:Tickling WDT \d\d:\d\d:\d\d\r)+)\Z")


def run_case(name, work):
    delay = 3
    disk = os.path.join(work, "log-%s.img" % name)
    with open(disk, "wb") as image:
        image.truncate(disk_size)
    result = kespa_vm.boot(os.path.join(work, "log-guest.json"), delay, time_limit=120,
                           append_options=["kespa.program=%s" % programs[name]],
                           qemu_options=["-drive", "file=%s,format=raw,if=virtio" % disk])
    notes = kespa_vm.reports(kespa_vm.normalise(result["serial"]))
    print("guest reports: %s" % notes)
    check(result["status"] == 0, "QEMU ended with status %d" % result["status"])
    check("run %s %d > /dev/vda" % (programs[name], delay) in notes, "kespa did not run")
    check(not any(note.startswith(("insmod", "no /dev/vda")) for note in notes),
          "the guest lacks its drivers or its disk")
    resets = kespa_vm.watchdog_events(result)
    check(len(resets) == 1 and not any(note.startswith("status=") for note in notes),
          "the guest was not restarted by its watchdog while kespa ran")
    with open(disk, "rb") as image:
        log = image.read().rstrip(b"\0")
    os.remove(disk)
    print("the log on the disk after the restart (%d bytes): %r" % (len(log), log))

    if name == "without_commit":
        check(b"Tickling WDT" not in log,
              "the log survived without a commit: the committed case proves nothing")
        return
    match = HEADER.match(log)
    if not check(match, "the log is not the header and the tickling lines"):
        return
    offsets = [after(shown, match.group(1)) for shown in times_in(match.group(2))]
    print("tickling seconds after the start: %s" % offsets)
    check(offsets == list(range(offsets[0], offsets[0] + len(offsets))) and offsets[0] <= 1,
          "not each second once from the start")
    # The reset comes delay x 1.0066 s after the arming, within the second after the line
    # of second delay - 1 (or delay) was written and committed.
    check(offsets and delay - 1 <= offsets[-1] <= delay,
          "the log ends %s s after the start, not at %d..%d" % (offsets[-1:], delay - 1, delay))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("case", choices=["prepare"] + sorted(programs))
    parser.add_argument("--work", required=True)
    parser.add_argument("--source")
    parser.add_argument("--generator", default="")
    options = parser.parse_args()
    if options.case == "prepare":
        prepare(options.source, options.work, options.generator)
        return
    run_case(options.case, options.work)
    sys.exit(report())


if __name__ == "__main__":
    main()
