"""kespa under a test lab's engines, each from Debian, against the lab's QEMU machine under
test (harness/lab_guest.py), with the files the project ships in lab/:

prepare         builds the machine under test once for the cases below.
labgrid_reset   pytest with labgrid's QEMUDriver and ShellDriver, the watchdog resetting:
                the test passes, the JUnit file (xunit1) holds the verdict's fields.
labgrid_none    the same with QEMU's watchdog action none: the test fails on WDT FAILED.
lava_reset      LAVA's dispatcher (lava-run) with the shipped device dictionary and job:
                the result kespa_verdict pass, the restart's time as its measurement.
lava_none       the same with the action none: kespa_verdict fail.
lava_definition_reset, lava_definition_none
                the same job with the verdict read by the shipped test definition
                (lava-test-shell, its disk built by libguestfs under TCG).
unit            the boot-time verdict unit's command in the guest: after the watchdog's
                restart the verdict is on the console once; the boot after that shows
                nothing. And the unit file itself, by systemd-analyze verify.

    lab_case.py CASE --work DIR [--generator G]
"""
import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree

here = os.path.dirname(os.path.abspath(__file__))
top = os.path.dirname(os.path.dirname(here))
sys.path.insert(0, os.path.join(top, "harness"))
import lab_guest  # noqa: E402

delay = 4
python = "/usr/bin/python3"  # Debian's own: its labgrid and LAVA


def check(condition, message):
    if not condition:
        sys.exit("lab: " + message)


def guest(work):
    with open(os.path.join(work, "lab-guest.json")) as source:
        return json.load(source)


def labgrid(work, action):
    """Runs the shipped labgrid test; returns pytest's status, its test case in the JUnit
    file and that case's properties."""
    images = guest(work)
    folder = os.path.join(work, "labgrid-" + action)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    environment = dict(os.environ, LG_KESPA_KERNEL=images["kernel"],
                       LG_KESPA_INITRD=images["initramfs"], LG_KESPA_ACTION=action,
                       LG_KESPA_DISK=lab_guest.fresh_disk(os.path.join(folder, "record.img")),
                       KESPA_DELAY=str(delay))
    junit = os.path.join(folder, "junit.xml")
    shipped = os.path.join(top, "lab", "labgrid")
    completed = subprocess.run(
        ["timeout", "240", python, "-m", "pytest", "-p", "no:cacheprovider",
         "--lg-env", os.path.join(shipped, "qemu.yaml"), os.path.join(shipped, "test_kespa.py"),
         "--junitxml=" + junit, "-o", "junit_family=xunit1",
         "--lg-log=" + os.path.join(folder, "console")],
        env=environment, cwd=folder, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    print(completed.stdout[-3000:])
    check(os.path.exists(junit), "pytest wrote no JUnit file (status %d)" % completed.returncode)
    case = ElementTree.parse(junit).getroot().find(".//testcase")
    check(case is not None, "no test case in the JUnit file")
    properties = {item.get("name"): item.get("value") for item in case.iter("property")}
    print("properties:", properties)
    return completed.returncode, case, properties


def restart_in_bounds(value):
    """The restart's time, one number in seconds, within a second of the delay's run."""
    return value is not None and re.fullmatch(r"[0-9]+(\.[0-9])?", str(value)) is not None and \
        delay - 1 <= float(value) <= delay + 2


def labgrid_reset(work):
    status, case, properties = labgrid(work, "reset")
    check(status == 0, "pytest status %d, not 0" % status)
    check(case.find("failure") is None and case.find("error") is None, "the test did not pass")
    check(properties.get("kespa_verdict") == "passed" and properties.get("result") == "pass",
          "the verdict is not passed")
    check(properties.get("delay") == str(delay), "no delay field")
    check(re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d", properties.get("start", "")),
          "no start field")
    check(re.fullmatch(r"\d+\.\.\d+", properties.get("restarted", "")), "no restarted field")
    check(restart_in_bounds(properties.get("restart")), "restart= missing or out of bounds")
    check(properties.get("status") == "0", "kespa --last's status is not 0")


def labgrid_none(work):
    status, case, properties = labgrid(work, "none")
    check(status == 1, "pytest status %d, not 1" % status)
    failure = case.find("failure")
    check(failure is not None, "the test did not fail")
    # The message alone: the failure's text quotes the test's source, patterns and all.
    check("WDT FAILED: the watchdog did not restart" in failure.get("message", ""),
          "the failure is not WDT FAILED: %s" % failure.get("message"))
    check(properties.get("run") == "WDT FAILED", "the run's end is not recorded")


def lava(work, action, reading="monitor"):
    import lab_lava
    found, status = lab_lava.run_job(work, action, delay, reading)
    for entry in found:
        print(json.dumps(entry))
    check(status == 0, "lava-run status %d" % status)
    verdicts = [entry for entry in found if entry.get("case") == "kespa_verdict"]
    check(len(verdicts) == 1, "%d kespa_verdict results, not one" % len(verdicts))
    return verdicts[0]


def lava_reset(work):
    verdict = lava(work, "reset")
    check(verdict["result"] == "pass", "kespa_verdict %s, not pass" % verdict["result"])
    check(restart_in_bounds(verdict.get("measurement")), "no measurement in bounds")


def lava_none(work):
    verdict = lava(work, "none")
    check(verdict["result"] == "fail", "kespa_verdict %s, not fail" % verdict["result"])


def verify_unit():
    """systemd-analyze verify of the unit as the package installs it (the paths under a
    root of its own); without systemd-analyze, nothing."""
    root = tempfile.mkdtemp(prefix="kespa-unit-")
    try:
        for folder in ["usr/lib/kespa", "usr/bin", "etc/systemd/system"]:
            os.makedirs(os.path.join(root, folder))
        shutil.copy(os.path.join(top, "packaging", "kespa-verdict-once"),
                    os.path.join(root, "usr/lib/kespa"))
        shutil.copy("/bin/true", os.path.join(root, "usr/bin/kespa"))
        shutil.copy(os.path.join(top, "packaging", "kespa-verdict.service"),
                    os.path.join(root, "etc/systemd/system"))
        completed = subprocess.run(["systemd-analyze", "verify", "--man=no", "--root=" + root,
                                    "kespa-verdict.service"], capture_output=True, text=True)
        check(completed.returncode == 0 and not completed.stderr.strip(),
              "systemd-analyze verify: " + completed.stderr)
    finally:
        shutil.rmtree(root)


def unit(work):
    import pexpect
    verify_unit()
    images = guest(work)
    folder = os.path.join(work, "unit")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    disk = lab_guest.fresh_disk(os.path.join(folder, "record.img"))
    command = ["timeout", "240", "qemu-system-x86_64", "-accel", "tcg", "-m", "256",
               "-display", "none", "-monitor", "none", "-nic", "none", "-serial", "stdio",
               "-kernel", images["kernel"], "-initrd", images["initramfs"],
               "-append", images["kernel_words"] + " kespa.unit=yes",
               "-drive", "file=%s,format=raw,if=virtio" % disk,
               "-device", "i6300esb", "-action", "watchdog=reset"]
    log = open(os.path.join(folder, "console.log"), "wb")
    machine = pexpect.spawn(command[0], command[1:], timeout=90, logfile=log)
    prompt = re.escape(images["prompt"])
    banner = images["boot_banner"]
    boots = []

    def next_boot(send):
        machine.sendline(send)
        machine.expect(banner)
        machine.expect(prompt)
        boots.append(machine.before.decode("latin-1"))

    machine.expect(prompt)
    first = machine.before.decode("latin-1")
    next_boot("kespa %d" % delay)   # the watchdog's restart
    next_boot("reboot -f")          # a restart without a test
    machine.sendline("poweroff -f")
    machine.expect(pexpect.EOF)
    log.close()
    check("kespa-verdict" not in first, "the first boot, before any run, showed a verdict")
    check(boots[0].count("kespa-verdict ") == 1,
          "the boot after the restart showed %d verdict lines, not one" %
          boots[0].count("kespa-verdict "))
    check("kespa-verdict passed" in boots[0], "the boot after the restart did not show PASSED")
    check("kespa-verdict" not in boots[1], "the next boot showed the verdict again")


def lava_definition_reset(work):
    verdict = lava(work, "reset", "definition")
    check(verdict["result"] == "pass", "kespa_verdict %s, not pass" % verdict["result"])
    check(restart_in_bounds(verdict.get("measurement")), "no measurement in bounds")
    check(verdict.get("units") == "s", "the measurement's units are not s")


def lava_definition_none(work):
    verdict = lava(work, "none", "definition")
    check(verdict["result"] == "fail", "kespa_verdict %s, not fail" % verdict["result"])


cases = {"labgrid_reset": labgrid_reset, "labgrid_none": labgrid_none,
         "lava_reset": lava_reset, "lava_none": lava_none,
         "lava_definition_reset": lava_definition_reset,
         "lava_definition_none": lava_definition_none, "unit": unit}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("case", choices=["prepare"] + sorted(cases))
    parser.add_argument("--work", required=True)
    parser.add_argument("--generator")
    arguments = parser.parse_args()
    work = os.path.abspath(arguments.work)
    if arguments.case == "prepare":
        import kespa_vm
        import lab_lava
        lab_guest.prepare(top, work, arguments.generator)
        lab_lava.device_types(kespa_vm.cache_directory())
        lab_lava.guestfs_kernel(kespa_vm.cache_directory())
    else:
        cases[arguments.case](work)
    print("lab: %s: ok" % arguments.case)


if __name__ == "__main__":
    main()
