#!/usr/bin/env python3
"""A log on the machine under test that survives the restart it waits for.

In the QEMU guest, `kespa 3 > /dev/vda` (the guest's virtio disk) runs until the emulated
i6300esb watchdog resets the guest. Afterwards the disk image on the host is read:

committed       the log holds the banner, the reboot notice, the start-time line and each
                second's tickling line once, up to the second before the restart.
without_commit  the same with a build that never commits (KESPA_TEST_WITHOUT_COMMIT): the
                log is lost with the guest's memory, which shows that the check can fail.
slow_iops       kespa 4 onto a disk that does one I/O a second (a USB stick, an SD card, a
                disk spinning up commit that slowly): the watchdog still resets the guest,
                and the log holds the header and each second's clock line once, up to a
                second or two before the restart, and no failure report: a slow commit
                must neither move the arming nor hold up the count.
slow_bps        the same with kespa 6 onto a disk that moves 2 KiB a second.
slow_refused    kespa 0 onto the 2 KiB/s disk, where a commit takes about 2 s: refused; the whole run and its
                report are on the disk when the program has ended (nothing syncs after it).

    log_case.py prepare --source DIR --work DIR [--generator G]
    log_case.py committed|without_commit --work DIR
"""

import argparse
import os
import re
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "harness"))
import kespa_vm  # noqa: E402
from checks import TIME, after, check, report, times_in  # noqa: E402

modules = ["watchdog", "i6300esb", "virtio", "virtio_ring", "virtio_pci_legacy_dev",
           "virtio_pci_modern_dev", "virtio_pci", "virtio_blk"]
disk_size = 1 << 20

# Each case: the delay, the build it runs and the QEMU settings of its disk.
cases = {
    "committed": {"delay": 3, "program": "kespa", "disk": ""},
    "without_commit": {"delay": 3, "program": "kespa-without-commit", "disk": ""},
    "slow_iops": {"delay": 4, "program": "kespa",
                  "disk": ",throttling.iops-total=1,throttling.iops-total-max=1"},
    "slow_bps": {"delay": 6, "program": "kespa",
                 "disk": ",throttling.bps-total=2048,throttling.bps-total-max=2048"},
    "slow_refused": {"delay": 0, "program": "kespa",
                     "disk": ",throttling.bps-total=2048,throttling.bps-total-max=2048"},
}


def build_without_commit(source, work, generator):
    """kespa built with the test-only switch that leaves out every commit."""
    return kespa_vm.build_static_kespa(source, os.path.join(work, "build-static-without-commit"),
                                       generator, ["-DKESPA_TEST_WITHOUT_COMMIT=ON"])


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


def header(delay):
    """The run's first lines; the guest has no /var/lib/kespa, so the run says before the
    start time that it keeps no record."""
    return (rb"\nWatch Dog Timer Tickle Test\n\nSystem will REBOOT in %02d seconds"
            rb"\n(?:No record of this run: [^\r\n]+\n)?Start Time   " % delay + TIME.encode() +
            rb"\n")


def armed_log(delay):
    """A run cut by the restart: the header, the line naming the armed device where the
    target has one, and the clock lines, nothing after."""
    return re.compile(header(delay) + rb"(?:/dev/watchdog: [^\r\n]+, armed for %d s\n)?"
                      % delay + rb"((?:Tickling WDT \d\d:\d\d:\d\d\r)+)\Z")


def refused_log():
    """A whole refused run: the header, the refusal line and at most one line more, the
    clock lines, the failure report and the waiting clock lines."""
    return re.compile(header(0) + rb"\nINT 15 function C3 01 failed CF = 1\n"
                      rb"(?:[^\r\n]+\n)?((?:Tickling WDT \d\d:\d\d:\d\d\r)+)"
                      rb"WDT FAILED   " + TIME.encode() + rb"\nWaiting 5 more seconds:\n"
                      rb"((?: {13}\d\d:\d\d:\d\d\r)+)\Z")


def boot_with_log(name, work):
    """Runs the case's kespa onto a fresh virtual disk; the guest's result, its notes and
    what the disk holds afterwards."""
    settings = cases[name]
    disk = os.path.join(work, "log-%s.img" % name)
    with open(disk, "wb") as image:
        image.truncate(disk_size)
    result = kespa_vm.boot(os.path.join(work, "log-guest.json"), settings["delay"],
                           time_limit=120,
                           append_options=["kespa.program=%s" % settings["program"]],
                           qemu_options=["-drive", "file=%s,format=raw,if=virtio%s"
                                         % (disk, settings["disk"])])
    notes = kespa_vm.reports(kespa_vm.normalise(result["serial"]))
    print("guest reports: %s" % notes)
    check(result["status"] == 0, "QEMU ended with status %d" % result["status"])
    check("run %s %d > /dev/vda" % (settings["program"], settings["delay"]) in notes,
          "kespa did not run")
    check(not any(note.startswith(("insmod", "no /dev/vda")) for note in notes),
          "the guest lacks its drivers or its disk")
    with open(disk, "rb") as image:
        log = image.read().rstrip(b"\0")
    os.remove(disk)
    print("the log on the disk after the run (%d bytes): %r" % (len(log), log))
    return result, notes, log


def check_clock_lines(clock_lines, start, delay, every_second):
    """The tickling seconds after the start, in order (each once, where every_second), and
    none past the delay: the restart comes before the failure report."""
    offsets = [after(shown, start) for shown in times_in(clock_lines)]
    print("tickling seconds after the start: %s" % offsets)
    check(offsets and offsets[0] <= 1, "the clock lines do not start at the start time")
    check(all(a < b for a, b in zip(offsets, offsets[1:])), "the clock lines are out of order")
    if every_second:
        check(offsets == list(range(offsets[0], offsets[0] + len(offsets))),
              "not each second once from the start")
    check(offsets and offsets[-1] <= delay, "clock lines past the delay")
    return offsets


def run_armed(name, work):
    delay = cases[name]["delay"]
    result, notes, log = boot_with_log(name, work)
    resets = kespa_vm.watchdog_events(result)
    check(len(resets) == 1 and not any(note.startswith("status=") for note in notes),
          "the guest was not restarted by its watchdog while kespa ran")
    if name == "without_commit":
        check(b"Tickling WDT" not in log,
              "the log survived without a commit: the committed case proves nothing")
        return
    check(b"WDT FAILED" not in log, "the log reports a failure of a working watchdog")
    match = armed_log(delay).match(log)
    if not check(match, "the log is not the header and the clock lines"):
        return
    offsets = check_clock_lines(match.group(2), match.group(1), delay, True)
    # The reset comes delay x 1.0066 s after the arming, within the second after the line
    # of second delay - 1 (or delay) was written; on a slow disk the commit of the last
    # line or two may still be under way.
    earliest = delay - 1 if name == "committed" else delay - 2
    check(offsets and earliest <= offsets[-1] <= delay,
          "the log ends %s s after the start, not at %d..%d" % (offsets[-1:], earliest, delay))


def run_refused(name, work):
    result, notes, log = boot_with_log(name, work)
    check(not kespa_vm.restarts(result), "the guest was restarted after a refusal")
    check("status=3" in notes, "kespa did not end with status 3")
    match = refused_log().match(log)
    if not check(match, "the log is not the whole refused run"):
        return
    start = match.group(1)
    # The count starts at the arming, which a start-time line held up by the slow disk
    # precedes: the last clock line may show the failure report's second.
    check_clock_lines(match.group(2), start, 1, True)
    reported = after(match.group(3), start)
    print("the failure report at %d s after the start" % reported)
    check(reported == 1, "the failure report shows %d s after the start, not 1" % reported)
    waiting = [after(shown, start) for shown in times_in(match.group(4))]
    check(waiting == list(range(reported, reported + len(waiting))),
          "the waiting clock lines are not each second once from the failure report")
    # The console shows the same: the program ends as the seventh second begins.
    check(6 <= waiting[-1] <= 7, "the log's last clock line is %d s after the start, not 6..7"
          % waiting[-1])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("case", choices=["prepare"] + sorted(cases))
    parser.add_argument("--work", required=True)
    parser.add_argument("--source")
    parser.add_argument("--generator", default="")
    options = parser.parse_args()
    if options.case == "prepare":
        prepare(options.source, options.work, options.generator)
        return
    if cases[options.case]["delay"] == 0:
        run_refused(options.case, options.work)
    else:
        run_armed(options.case, options.work)
    sys.exit(report())


if __name__ == "__main__":
    main()
