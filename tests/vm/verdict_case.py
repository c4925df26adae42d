#!/usr/bin/env python3
"""The verdict of the last run, read after a real restart of a QEMU guest.

The run record lives on the guest's virtio disk, made fresh on this machine for each case:
an ext4 file system (with its journal, as a Linux system's /var/lib) mounted at /var/lib,
where kespa makes its folder kespa/ and the record last-run in it; or ext2, the same
without a journal; or, for the sticks, a vfat disk and KESPA_RECORD naming a file on it.
QEMU lets the guest reboot; the CMOS byte
tells the boots apart (verdict_init.sh). Boot 1 runs kespa; the boot after the restart,
or boot 1 itself when the run ends, runs `kespa --last` twice. QEMU's events over QMP show
what restarted the guest and when, measured from the start-time line.

passed          i6300esb, kespa 4: PASSED, status 0, the restart bracket holds the reset
                QMP measured and the delay, the card's boot status 32 (cardreset=1).
late_itco       the Q35 chipset's TCO, kespa 4: it resets at its second time-out, about
                7 s, after the failure report: RESTARTED LATE, failed=5, status 4.
early           i6300esb, kespa 10, reset from outside (QMP system_reset) 2 s after the
                start-time line: RESTARTED EARLY, status 4, no card reset.
failed_softdog  softdog with soft_noboot=1 (it never restarts), kespa 2: the run ends with
                status 2; then FAILED, status 2, end=9.
refused         kespa 0: refused, status 3; then REFUSED, status 3, the same reason code.
ext2            passed on ext2, the file system without a journal.
slow_iops       kespa 4 with the record's disk (ext2) throttled to one I/O a second: the
                commits lag seconds behind the count, which must neither move the arming
                nor hold up the count, nor turn the verdict into an early restart: PASSED.
                QEMU lifts the throttle at the restart: the boot after it only reads.
slow_journal    kespa 10 on ext4 with its journal, the disk moving 2 KiB a second: a commit
                takes seconds, and so may each append, which waits for the journal's
                commit under way; the record on the disk ends seconds before the restart.
                The count still shows each second, and the verdict is PASSED: this boot
                began after the delay, so the restart was not early.
slow_stick      the same with the record on a throttled vfat stick: PASSED.
stick           kespa 4 with KESPA_RECORD naming a file on a vfat disk: PASSED.
killed          softdog (soft_noboot=1), kespa 10 killed with SIGKILL 3 s in, no restart:
                no verdict, why=not-restarted, status 5 (the record has the same boot).
read_only       kespa 4 with the record's disk mounted read-only (no kespa folder on it):
                the run says that the file system is read-only, goes on without a record
                and the watchdog restarts the guest; then no verdict, why=no-record,
                status 5 (this boot's mark went with the restart).
none            no run at all: no verdict, why=no-record, status 5, and no folder made.
read_only_older the disk read-only and holding an older PASSED record 8 days old; softdog
                that never restarts, kespa 2: the run says it keeps no record and ends
                WDT FAILED (status 2); then no verdict, why=lost, status 5: the older
                record never answers for it.
linked          the record a symbolic link to that older record: the same, the older
                record untouched.
two_runs        kespa 10, and kespa 2 started 4 s later: the second says that the first
                keeps the record (and is refused: the device is busy); the first run's
                restart then reads PASSED, status 0.
full            kespa 4 on a disk filled up: the run says the disk is full; after the
                watchdog's restart no verdict, why=no-record, status 5 (the empty file).
cut_3, cut_7,   kespa 10 and QEMU killed 3, 7 or 9 s after the start-time line (a power
cut_9           cut), then a new QEMU on the same disk: RESTARTED EARLY, status 4, at 3 and
                7 s (the record's fast commits tell it); at 9 s PASSED, status 0, with the
                sentence that nothing can tell such a cut from the watchdog (the
                i6300esb's options do not say that it reports its own restarts).

    verdict_case.py prepare --work DIR
    verdict_case.py CASE --work DIR
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile
import shutil
import threading
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "harness"))
import kespa_vm  # noqa: E402
import qemu_session  # noqa: E402
from checks import after, check, report  # noqa: E402

disk_size_mb = 16
# One I/O a second, as the slow_iops log case's disk; set through QMP once the guest has
# mounted the disk (which takes half a minute at that speed), lifted at the restart.
throttled = {"iops": 1, "iops_max": 1}
# 2 KiB a second, as the slow_bps log case's disk: a commit to a journalled file system
# then takes several seconds.
two_kib = {"bps": 2048, "bps_max": 2048}
unthrottled = {"iops": 0, "iops_max": 0}
soft_noboot = {"soft_noboot": 1}
# The times verdict_init.sh asks for the verdict, 0.4 s apart: the same each time.
asks = 3

# Each case: boot 1's run (delay, driver and its parameters; kill: seconds to SIGKILL;
# run: False for none), the record's disk (filesystem, mount, record, disk: QEMU's drive
# settings), what restarts the guest (restart: "watchdog", "outside" after reset_after s,
# or None), the run's own status when it ends in boot 1, and the verdict expected.
cases = {
    "passed": {"delay": 4, "driver": "i6300esb", "restart": "watchdog",
               "verdict": "passed", "status": 0, "card_reset": 1},
    "late_itco": {"delay": 4, "driver": "itco", "restart": "watchdog",
                  "verdict": "late", "status": 4},
    "early": {"delay": 10, "driver": "i6300esb", "restart": "outside", "reset_after": 2.0,
              "verdict": "early", "status": 4, "card_reset": 0},
    "failed_softdog": {"delay": 2, "driver": "softdog", "parameters": soft_noboot,
                       "run_status": 2, "verdict": "failed", "status": 2},
    "refused": {"delay": 0, "driver": "i6300esb", "parameters": {"heartbeat": 5},
                "run_status": 3, "verdict": "refused", "status": 3},
    "ext2": {"delay": 4, "driver": "i6300esb", "filesystem": "ext2", "restart": "watchdog",
             "verdict": "passed", "status": 0, "card_reset": 1},
    "slow_iops": {"delay": 4, "driver": "i6300esb", "disk": throttled, "filesystem": "ext2",
                  "restart": "watchdog", "verdict": "passed", "status": 0, "card_reset": 1},
    "slow_journal": {"delay": 10, "driver": "i6300esb", "disk": two_kib, "restart": "watchdog",
                     "verdict": "passed", "status": 0, "card_reset": 1},
    "slow_stick": {"delay": 4, "driver": "i6300esb", "disk": throttled, "filesystem": "vfat",
                   "record": "/mnt/stick/KESPA.REC", "restart": "watchdog",
                   "verdict": "passed", "status": 0, "card_reset": 1},
    "stick": {"delay": 4, "driver": "i6300esb", "filesystem": "vfat",
              "record": "/mnt/stick/KESPA.REC", "restart": "watchdog",
              "verdict": "passed", "status": 0, "card_reset": 1},
    "killed": {"delay": 10, "driver": "softdog", "parameters": soft_noboot, "kill": 3,
               "run_status": 137, "verdict": "none", "why": "not-restarted", "status": 5},
    "read_only": {"delay": 4, "driver": "i6300esb", "mount": "ro", "restart": "watchdog",
                  "lost": "the file system is read-only",
                  "verdict": "none", "why": "no-record", "status": 5},
    "none": {"delay": 4, "driver": "i6300esb", "run": False,
             "verdict": "none", "why": "no-record", "status": 5},
    "read_only_older": {"delay": 2, "driver": "softdog", "parameters": soft_noboot,
                        "mount": "ro", "older": "file", "run_status": 2,
                        "lost": "the file system is read-only",
                        "verdict": "none", "why": "lost", "status": 5},
    "linked": {"delay": 2, "driver": "softdog", "parameters": soft_noboot, "older": "link",
               "run_status": 2,
               "lost": "it is a symbolic link, which a record is never written through",
               "verdict": "none", "why": "lost", "status": 5},
    "two_runs": {"delay": 10, "driver": "i6300esb", "second": 4, "restart": "watchdog",
                 "verdict": "passed", "status": 0, "card_reset": 1},
    "full": {"delay": 4, "driver": "i6300esb", "fill": True, "restart": "watchdog",
             "lost": "the disk is full", "verdict": "none", "why": "no-record", "status": 5},
    "cut_3": {"delay": 10, "driver": "i6300esb", "cut_after": 3.0,
              "verdict": "early", "status": 4},
    "cut_7": {"delay": 10, "driver": "i6300esb", "cut_after": 7.0,
              "verdict": "early", "status": 4},
    "cut_9": {"delay": 10, "driver": "i6300esb", "cut_after": 9.0,
              "verdict": "passed", "status": 0},
}
# The older record of read_only_older and linked: a run that passed 8 days before.
older_age_s = 8 * 86400

# What the verdict's watchdog line names, from sysfs.
identities = {"i6300esb": "i6300ESB timer", "itco": "iTCO_wdt", "softdog": "Software Watchdog"}
sentences = {"passed": "PASSED: ", "late": "RESTARTED LATE: ", "early": "RESTARTED EARLY: ",
             "failed": "FAILED: ", "refused": "REFUSED: ", "none": "NO VERDICT: "}


def prepare(work):
    kespa = os.path.join(work, "build-static", "kespa")  # built by vm.prepare
    if not kespa_vm.is_static_executable(kespa):
        qemu_session.fail("no static kespa in %s: run vm.prepare first" % kespa)
    kernel_directory = kespa_vm.fetch_kernel(kespa_vm.cache_directory())
    module_directory = os.path.join(work, "modules")
    modules = (["watchdog", "i6300esb", "softdog"] + kespa_vm.chipset_modules +
               kespa_vm.disk_modules + sum(kespa_vm.filesystem_modules.values(), []))
    kespa_vm.extract_modules(kernel_directory, module_directory,
                             kespa_vm.chipset_modules + kespa_vm.disk_modules +
                             sum(kespa_vm.filesystem_modules.values(), []))
    files = [("init", os.path.join(here, "verdict_init.sh"), 0o755), ("bin/kespa", kespa, 0o755)]
    for name in modules:
        path = os.path.join(module_directory, name + ".ko")
        if not os.path.exists(path):
            path = os.path.join(kernel_directory, name + ".ko")
        files.append(("lib/modules/%s.ko" % name, path, 0o644))
    initramfs = os.path.join(work, "verdict-initramfs.cpio")
    kespa_vm.build_initramfs(files, kespa_vm.find_busybox(), initramfs)
    kespa_vm.write_guest(os.path.join(work, "verdict-guest.json"), kernel_directory, initramfs)


def older_record():
    start = int(time.time()) - older_age_s
    moment = time.strftime("%Y-%m-%dT%H:%M:%S", time.localtime(start))
    lines = ["kespa-record 1", "delay 4", "watchdog /dev/watchdog (i6300ESB timer)",
             "boot 00000000-0000-0000-0000-000000000000", "begin %d" % (start - 1), "armed",
             "start %d %s" % (start, moment)] + ["at %d %d" % (n, n - 1) for n in range(5)]
    return "".join(line + "\n" for line in lines)


def populated_root(older):
    """A folder whose kespa/ holds the older record: as last-run itself, or as old with
    last-run a link to it."""
    root = tempfile.mkdtemp(prefix="verdict-root-")
    os.mkdir(os.path.join(root, "kespa"))
    name = "last-run" if older == "file" else "old"
    with open(os.path.join(root, "kespa", name), "w") as record:
        record.write(older_record())
    if older == "link":
        os.symlink("old", os.path.join(root, "kespa", "last-run"))
    return root


def make_disk(path, filesystem, root=None):
    """A fresh file system, written out whole (no lazy initialisation in the guest, which
    would compete with a throttled disk's one I/O a second); root: a folder whose files it
    holds (ext4 and ext2)."""
    with open(path, "wb") as image:
        image.truncate(disk_size_mb << 20)
    if filesystem in ("ext4", "ext2"):
        command = ["mkfs." + filesystem, "-q", "-F", "-b", "4096", "-E",
                   "lazy_itable_init=0" + (",lazy_journal_init=0" if filesystem == "ext4"
                                           else "")] + (["-d", root] if root else []) + [path]
    else:
        command = ["mkfs.vfat", path]
    qemu_session.run(command, stdout=subprocess.DEVNULL)


def throttle(guest, settings):
    arguments = {"device": "record", "bps": 0, "bps_rd": 0, "bps_wr": 0, "iops": 0,
                 "iops_rd": 0, "iops_wr": 0}
    arguments.update(settings)
    qemu_session.qmp_send(guest["connection"], "block_set_io_throttle", arguments)


def throttle_while_running(settings):
    """An on_read and an on_event that make the record's disk slow once boot 1 has mounted
    it (the guest then waits a second before kespa starts), and fast again at the restart:
    what is tested is the run's commits; the boot after it only reads, and its file
    system's replay of the journal would take a minute at one I/O a second."""
    state = {}

    def on_read(data, serial, guest):
        if "on" not in state and b"kespa-vm: mounted" in serial:
            state["on"] = True
            throttle(guest, settings)

    def on_event(event, guest):
        if event.get("event") == "RESET" and "off" not in state:
            state["off"] = True
            throttle(guest, unthrottled)
    return on_read, on_event


def reset_from_outside(delay_s, timers):
    """An on_read that sends QMP system_reset delay_s seconds after the start-time line
    has arrived."""
    def on_read(data, serial, guest):
        if timers or b"Start Time   " not in serial or b"\n" not in serial.split(
                b"Start Time   ", 1)[1]:
            return

        def reset():
            try:
                qemu_session.qmp_send(guest["connection"], "system_reset")
            except OSError:
                pass
        timer = threading.Timer(delay_s, reset)
        timers.append(timer)
        timer.start()
    return on_read


def boot_case(name, work):
    settings = cases[name]
    filesystem = settings.get("filesystem", "ext4")
    descriptor, disk = tempfile.mkstemp(prefix="verdict-%s-" % name, suffix=".img", dir=work)
    os.close(descriptor)
    root = populated_root(settings["older"]) if settings.get("older") else None
    try:
        make_disk(disk, filesystem, root)
    finally:
        if root:
            shutil.rmtree(root)
    words = ["kespa.filesystem=" + filesystem, "kespa.mount=" + settings.get("mount", "rw")]
    if settings.get("second"):
        words.append("kespa.again=%d" % settings["second"])
    if settings.get("fill"):
        words.append("kespa.fill=yes")
    if settings.get("record"):
        words.append("kespa.record=" + settings["record"])
    if settings.get("kill"):
        words.append("kespa.kill=%d" % settings["kill"])
    if not settings.get("run", True):
        words.append("kespa.run=no")
    timers = []
    on_read = on_event = None
    if settings.get("disk"):
        words.append("kespa.pause=1")
        on_read, on_event = throttle_while_running(settings["disk"])
    if settings.get("reset_after"):
        on_read = reset_from_outside(settings["reset_after"], timers)
    try:
        result = kespa_vm.boot(
            os.path.join(work, "verdict-guest.json"), settings["delay"], settings["driver"],
            parameters=settings.get("parameters"), rebooting=True, time_limit=150,
            append_options=words,
            qemu_options=["-drive", "file=%s,format=raw,if=virtio,id=record" % disk],
            on_read=on_read, on_event=on_event)
    finally:
        for timer in timers:
            timer.cancel()
        os.remove(disk)
    text, screen, notes = kespa_vm.ended_run(result)
    print("guest reports: %s" % notes)
    started = result["events"][0]["received"] if result["events"] else None
    for found in re.finditer(rb"kespa-vm: ([^\r\n]*)", result["serial"]):
        moment = qemu_session.arrival(result, found.end())
        if started and moment and not found.group(1).startswith(b"record "):
            print("  %6.2f s  %s" % (moment - started, found.group(1).decode("latin-1")))
    check(not any(note.startswith(("insmod", "no /dev/vda", "mount failed", "restarted again"))
                  for note in notes),
          "a module did not load, the disk did not come, or the guest restarted twice")
    check(notes[-1:] == ["poweroff"], "the guest did not get to its poweroff")
    errors = [reply for reply in result["replies"] if "error" in reply]
    check(not errors, "QEMU refused a command: %s" % errors)
    if settings.get("disk"):
        # The greeting, the capabilities, cont, the throttle, its lifting.
        answers = [reply for reply in result["replies"] if "return" in reply]
        started = qemu_session.arrival(result, result["serial"].find(b"kespa-vm: run kespa"))
        check(len(answers) == 4 and started is not None and
              answers[2]["received"] < started < answers[3]["received"],
              "the disk was not throttled from before kespa's start to the restart")
    return result, text, [line for line, _ in screen], notes


# ---- what the guest showed ---------------------------------------------------------------

def verdict_outputs(text):
    """What each `kespa --last` printed, between the guest's notes around it."""
    return [found.strip("\n") for found in
            re.findall(r"kespa-vm: last \d\n(.*?)kespa-vm: last \d status=", text, re.S)]


def verdict_fields(output):
    """The verdict line's word and its fields: ("passed", {"delay": "4", ...})."""
    lines = [line for line in output.split("\n") if line.startswith("kespa-verdict ")]
    if len(lines) != 1:
        return None, {}
    words = lines[0].split()
    return words[1], dict(word.split("=", 1) for word in words[2:] if "=" in word)


def boot_notes(notes):
    """Each boot's note: [{"boot": "1", "bootstatus": "0", "id": ...}, ...]."""
    return [dict(field.split("=", 1) for field in note.split())
            for note in notes if note.startswith("boot=")]


def record_lines(notes):
    return [note[len("record "):] if note.startswith("record ") else ""
            for note in notes if note.startswith("record") and note not in
            ("record begin", "record end", "record none")]


def restart_events(result, kind):
    if kind == "watchdog":
        return [event for event in result["events"] if event.get("event") == "WATCHDOG"]
    return [event for event in result["events"] if event.get("event") == "RESET" and
            event.get("data", {}).get("reason") == "host-qmp-system-reset"]


def time_on_screen(lines, prefix):
    for line in lines:
        if line.startswith(prefix) and re.match(r"\d\d:\d\d:\d\d", line[len(prefix):]):
            return line[len(prefix):len(prefix) + 8]
    return None


# ---- the checks --------------------------------------------------------------------------

def check_run(settings, result, text, lines, notes):
    """Boot 1's run, as it is without a record: the banner, the notice, the start time, each
    second's clock line (no commit holds the count up), and its end or its restart."""
    delay = settings["delay"]
    check("run kespa %d" % delay in notes, "kespa did not run")
    check("Watch Dog Timer Tickle Test" in lines, "no banner")
    check("System will REBOOT in %02d seconds" % delay in lines, "no reboot notice")
    start = time_on_screen(lines, "Start Time   ")
    if not check(start is not None, "no start-time line"):
        return
    run_text = text.split("kespa-vm: boot=2", 1)[0]
    seconds = sorted({after(shown, start) for shown in
                      re.findall(r"Tickling WDT (\d\d:\d\d:\d\d)", run_text)})
    print("boot 1 showed the clock %s s after the start" % seconds)
    # The last second the clock must have shown: the restart's, the kill's (kespa starts a
    # second or so after the guest's note) or the end of the count.
    last = delay
    if settings.get("restart") == "outside":
        last = int(settings["reset_after"])
    if settings.get("kill"):
        last = settings["kill"] - 1
    check(seconds and seconds[0] <= 1 and seconds == list(range(seconds[0], seconds[-1] + 1))
          and seconds[-1] >= last - 1,
          "the clock lines are not each second from the start to %d s: %s" % (last - 1, seconds))
    statuses = [note for note in notes if note.startswith("status=")]
    if "run_status" in settings:
        check(statuses == ["status=%d" % settings["run_status"]],
              "the run ended with %s, not status %d" % (statuses, settings["run_status"]))
    else:
        check(not statuses, "the run ended before the restart: %s" % statuses)


def measured_reset(settings, result):
    """Seconds from the start-time line to the restart QEMU reported, or None."""
    kind = settings.get("restart")
    events = restart_events(result, kind) if kind else []
    others = restart_events(result, "outside" if kind == "watchdog" else "watchdog")
    if not kind:
        check(not [event for event in result["events"] if event.get("event") in
                   ("WATCHDOG", "RESET")], "the guest was restarted")
        return None
    check(len(events) == 1 and not others, "not one %s restart but %s" % (kind, [
        (event["event"], event.get("data")) for event in result["events"]]))
    if kind == "watchdog" and events:
        check(events[0].get("data", {}).get("action") == "reset",
              "the watchdog's action was not a reset")
    start = kespa_vm.start_line_time(result)
    if not check(events and start is not None, "no restart or no start-time line"):
        return None
    reset = qemu_session.event_time(events[0]) - start
    print("From the start-time line to the restart (%s): %.2f s" % (events[0]["event"], reset))
    delay = settings["delay"]
    if "reset_after" in settings:
        bounds = (settings["reset_after"] - 0.2, settings["reset_after"] + 1.0)
    elif settings["driver"] == "itco":
        # 0.6 s ticks, the reset at the second time-out: after the failure report.
        bounds = (delay + 1.5, 2 * delay + 2.0)
    else:
        bounds = (delay - 0.5, delay + 1.5)
    check(bounds[0] <= reset <= bounds[1], "the restart came %.2f s after the start, not "
          "%.1f..%.1f s" % (reset, bounds[0], bounds[1]))
    return reset


def check_bracket(settings, fields, reset, record):
    """restarted=A..B: A the last second on record, B this boot's first second; the reset
    QEMU measured lies between them, and both are near it."""
    match = re.fullmatch(r"(\d+)\.\.(\d+)", fields.get("restarted", ""))
    if not check(match, "no whole restart bracket: %r" % fields.get("restarted")):
        return
    low, high = int(match.group(1)), int(match.group(2))
    print("The restart bracket: %d..%d s, the reset measured at %s s" % (
        low, high, "%.2f" % reset if reset is not None else "?"))
    seconds = [int(line.split()[1]) for line in record
               if re.fullmatch(r"(at|failed) \d+ -?\d+", line)]
    check(low == max(seconds + [0]),
          "the bracket starts at %d, not at the record's last second %s" % (low, seconds[-1:]))
    if reset is None:
        return
    # Whole seconds: the record's second began before the reset; the boot's first second
    # (the clock read back from the RTC in whole seconds) no more than a second before it.
    check(low <= reset + 0.2 and high >= reset - 1.0,
          "the bracket %d..%d does not hold the reset at %.2f s" % (low, high, reset))
    # On a throttled disk the record's last second may lag as long as its commits take.
    check(settings.get("disk") or reset - low <= 2.0,
          "the bracket starts %.2f s before the reset" % (reset - low))
    # The boot's first second follows the reset by the guest's own boot to its kernel: up to
    # 4 s seen on a loaded two-core machine.
    check(high - reset <= 8.0, "the bracket ends %.2f s after the reset" % (high - reset))
    if settings["verdict"] == "passed":
        check(low <= settings["delay"] <= high,
              "the bracket %d..%d does not hold the delay" % (low, high))


def check_verdict(name, settings, result, lines, notes, reset):
    text = kespa_vm.normalise(result["serial"])
    outputs = verdict_outputs(text)
    if not check(len(outputs) == asks, "kespa --last did not run %d times: %d"
                 % (asks, len(outputs))):
        return
    print("kespa --last printed:\n%s" % outputs[0])
    for number, output in enumerate(outputs[1:], 2):
        check(output == outputs[0], "kespa --last asked again (%d) printed otherwise: %r"
              % (number, output))
    statuses = [note for note in notes if re.fullmatch(r"last \d status=\d+", note)]
    check(statuses == ["last %d status=%d" % (number, settings["status"])
                       for number in range(1, asks + 1)],
          "kespa --last ended with %s, not status %d" % (statuses, settings["status"]))
    word, fields = verdict_fields(outputs[0])
    check(word == settings["verdict"],
          "the verdict is %r, not %r" % (word, settings["verdict"]))
    check(any(line.startswith(sentences[settings["verdict"]])
              for line in outputs[0].split("\n")), "no %r sentence" % sentences[settings["verdict"]])
    boots = boot_notes(notes)
    print("Boots: %s" % boots)
    expected_boots = 2 if settings.get("restart") else 1
    check(len(boots) == expected_boots, "%d boots, not %d" % (len(boots), expected_boots))
    check(notes.index("last 1") > [i for i, note in enumerate(notes)
                                   if note.startswith("boot=")][-1],
          "the verdict was not asked in the last boot")
    # The verdict reads the device's sysfs and never opens it (a run that ended or was
    # killed in the same boot may have left it running).
    if settings.get("restart") or not settings.get("run", True) or \
            settings["verdict"] == "refused":
        check("after-last state=inactive" in notes, "the verdict started the watchdog: %s"
              % [note for note in notes if note.startswith("after-last")])
    record = record_lines(notes)
    print("The record read after the verdict:\n  " + "\n  ".join(record or ["(none)"]))

    if settings.get("lost"):
        told = "No record of this run: /var/lib/kespa/last-run: " + settings["lost"]
        check(told in lines, "the run did not say %r" % told)
    if settings.get("second"):
        told = ("No record of this run: /var/lib/kespa/last-run: another kespa run is "
                "counting and keeps it")
        # Among the first run's clock lines, which redraw the line it is on: in the bytes.
        check(told in text, "the second run did not say %r" % told)
    if settings["verdict"] == "none":
        check(fields.get("why") == settings["why"],
              "why=%r, not %r" % (fields.get("why"), settings["why"]))
        if settings["why"] == "lost":
            check(settings["lost"] in outputs[0], "the verdict does not say why")
            check(record[:2] == ["kespa-record 1", "delay 4"] and record[-1:] == ["at 4 3"],
                  "the older record changed: %s" % record)
            return
        if settings.get("fill"):
            check(not record, "not an empty record: %s" % record)
            return
        if settings["why"] == "no-record":
            check("record none" in notes and "folder made" not in notes,
                  "a record or its folder exists")
            return
    check(record[:2] == ["kespa-record 1", "delay %d" % settings["delay"]],
          "the record does not start with its format and delay: %s" % record[:2])
    check("boot " + boots[0].get("id", "?") in record, "the record does not name boot 1")
    check(("folder made" in notes) == (settings.get("filesystem", "ext4") != "vfat"),
          "kespa's folder in /var/lib made or not as its record's place says")
    check(fields.get("delay") == str(settings["delay"]), "delay=%r" % fields.get("delay"))
    start = time_on_screen(lines, "Start Time   ")
    check(re.fullmatch(r"\d{4}-\d\d-\d\dT" + re.escape(start or "?"), fields.get("start", "")),
          "start=%r, not the start time shown (%s)" % (fields.get("start"), start))
    check(any(line == "Last run:   %s, delay %d s" % (fields.get("start"), settings["delay"])
              for line in outputs[0].split("\n")), "no last-run line")
    check("Watchdog:   /dev/watchdog (%s)" % identities[settings["driver"]]
          in outputs[0].split("\n"), "no watchdog line naming %s" % identities[settings["driver"]])

    if settings["verdict"] in ("passed", "late", "early"):
        check_bracket(settings, fields, reset, record)
        status = boots[-1].get("bootstatus", "none")
        card = "1" if status.isdigit() and int(status) & 0x20 else "0"
        print("Boot status after the restart: %s, the verdict's cardreset=%s" % (
            status, fields.get("cardreset")))
        check(fields.get("cardreset") == card, "cardreset=%r, but the boot status is %s"
              % (fields.get("cardreset"), status))
        if "card_reset" in settings:
            check(card == str(settings["card_reset"]),
                  "the boot status %s does not say card reset %d" % (status, settings["card_reset"]))
    if settings["verdict"] == "late":
        check(fields.get("failed") == str(settings["delay"] + 1),
              "failed=%r, not %d" % (fields.get("failed"), settings["delay"] + 1))
    if settings["verdict"] == "early":
        match = re.fullmatch(r"\d+\.\.(\d+)", fields.get("restarted", ""))
        check(match and int(match.group(1)) + 1 < settings["delay"],
              "an early restart's bracket ends near the delay")
    if settings["verdict"] == "failed":
        check(fields.get("end") == str(settings["delay"] + 7),
              "end=%r, not %d" % (fields.get("end"), settings["delay"] + 7))
        check("restarted" not in fields, "a failed run has a restart bracket")
    if settings["verdict"] == "refused":
        codes = [line[5:7] for line in lines if re.match(r"AH = [0-9A-F]{2}h: ", line)]
        check(len(codes) >= 1 and fields.get("reason") == codes[0],
              "reason=%r, not the run's code %s" % (fields.get("reason"), codes[:1]))
        check(any(line.startswith("refused %s " % codes[0]) for line in record) if codes
              else False, "the record does not hold the refusal")


def run_cut_case(name, work):
    """kespa 10 on i6300esb, QEMU killed cut_after s after the start-time line arrived, then
    a new QEMU on the same disk, which only asks for the verdict."""
    settings = cases[name]
    descriptor, disk = tempfile.mkstemp(prefix="verdict-%s-" % name, suffix=".img", dir=work)
    os.close(descriptor)
    make_disk(disk, "ext4")
    guest = os.path.join(work, "verdict-guest.json")
    drive = ["-drive", "file=%s,format=raw,if=virtio,id=record" % disk]
    words = ["kespa.filesystem=ext4", "kespa.mount=rw"]
    timers = []
    cut = {}

    def on_read(data, serial, machine):
        if timers or b"Start Time   " not in serial or b"\n" not in serial.split(
                b"Start Time   ", 1)[1]:
            return

        def power_cut():
            cut["at"] = time.time()
            machine["process"].terminate()
        timer = threading.Timer(settings["cut_after"], power_cut)
        timers.append(timer)
        timer.start()
    try:
        first = kespa_vm.boot(guest, settings["delay"], settings["driver"], rebooting=True,
                              time_limit=150, append_options=words, qemu_options=drive,
                              on_read=on_read)
        for timer in timers:
            timer.cancel()
        second = kespa_vm.boot(guest, settings["delay"], settings["driver"], rebooting=True,
                               time_limit=150, append_options=words + ["kespa.run=no"],
                               qemu_options=drive)
    finally:
        for timer in timers:
            timer.cancel()
        os.remove(disk)
    start = kespa_vm.start_line_time(first)
    if not check(start is not None and "at" in cut, "no start-time line, or no cut"):
        return
    print("From the start-time line to the power cut: %.2f s" % (cut["at"] - start))
    check(not [event for event in first["events"] if event.get("event") in
               ("WATCHDOG", "RESET")], "the guest was restarted before the cut")
    text, screen, notes = kespa_vm.ended_run(second)
    outputs = verdict_outputs(text)
    if not check(len(outputs) == asks, "kespa --last did not run %d times" % asks):
        return
    print("kespa --last printed:\n%s" % outputs[0])
    statuses = [note for note in notes if re.fullmatch(r"last \d status=\d+", note)]
    check(statuses == ["last %d status=%d" % (number, settings["status"])
                       for number in range(1, asks + 1)],
          "kespa --last ended with %s, not status %d" % (statuses, settings["status"]))
    word, fields = verdict_fields(outputs[0])
    check(word == settings["verdict"], "the verdict is %r, not %r" % (word, settings["verdict"]))
    check(any(line.startswith(sentences[settings["verdict"]])
              for line in outputs[0].split("\n")), "no %r sentence" % sentences[settings["verdict"]])
    check(fields.get("cardreset") == "0", "cardreset=%r after a power-on" % fields.get("cardreset"))
    if word == "passed":
        check("Nothing here tells a power cut in the last seconds" in outputs[0],
              "a pass that nothing can tell from a cut does not say so")


def run_case(name, work):
    settings = cases[name]
    if "cut_after" in settings:
        run_cut_case(name, work)
        return
    result, text, lines, notes = boot_case(name, work)
    if settings.get("run", True):
        check_run(settings, result, text, lines, notes)
    else:
        check(not any(note.startswith("run kespa") for note in notes), "kespa ran a test")
    reset = measured_reset(settings, result)
    check_verdict(name, settings, result, lines, notes, reset)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("case", choices=["prepare"] + sorted(cases))
    parser.add_argument("--work", required=True)
    options = parser.parse_args()
    if options.case == "prepare":
        prepare(options.work)
        return
    run_case(options.case, options.work)
    sys.exit(report())


if __name__ == "__main__":
    main()
