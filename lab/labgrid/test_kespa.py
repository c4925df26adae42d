"""kespa's watchdog test as a labgrid test: arms the watchdog of the machine under test,
waits for its restart (or the failure report), reads the verdict after the boot and keeps
each of its fields in the JUnit file (pytest --junitxml=FILE -o junit_family=xunit1: the
default family, xunit2, drops the properties).

    pytest-3 --lg-env qemu.yaml test_kespa.py --junitxml=junit.xml -o junit_family=xunit1
"""
import os
import re

DELAY = int(os.environ.get("KESPA_DELAY", "4"))
# The first line the machine's console shows at a boot: the kernel's, unless it boots quiet.
BOOT_BANNER = os.environ.get("KESPA_BOOT_BANNER", r"Linux version [0-9]")
# The verdict line: "kespa-verdict", the word, then fields NAME=VALUE, one space apart.
VERDICT = re.compile(r"^kespa-verdict (passed|late|early|failed|refused|none)"
                     r"((?: [a-z]+=[^ \r\n]*)*)\r?$", re.MULTILINE)
# What a lab records for each word.
RESULT = {"passed": "pass", "late": "fail", "early": "fail", "failed": "fail",
          "refused": "fail", "none": "unknown"}


def test_watchdog_restarts_the_machine(target, record_property):
    power = target.get_driver("PowerProtocol")
    power.on()
    shell = target.get_driver("ShellDriver")
    # The run never returns on a pass: the restart ends it.
    shell.console.sendline("kespa %d" % DELAY)
    shell.console.expect(r"Start Time   \d\d:\d\d:\d\d", timeout=60)
    index, _, _, _ = shell.console.expect(
        [BOOT_BANNER, r"WDT FAILED", r"INT 15 function C3 01 failed"], timeout=DELAY + 60)
    record_property("run", ["restarted", "WDT FAILED", "refused"][index])
    assert index != 2, "the watchdog could not be armed"
    assert index == 0, "WDT FAILED: the watchdog did not restart the machine"

    target.deactivate(shell)
    shell = target.get_driver("ShellDriver")
    lines, _, status = shell.run("kespa --last", timeout=60)
    found = VERDICT.search("\n".join(lines))
    assert found, "no verdict line in: %r" % lines
    word = found.group(1)
    record_property("kespa_verdict", word)
    record_property("result", RESULT[word])
    record_property("status", status)
    for field in found.group(2).split():
        name, _, value = field.partition("=")
        record_property(name, value)
    assert RESULT[word] == "pass", "the verdict is %s" % found.group(0)
