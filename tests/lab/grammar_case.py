"""The verdict line as a lab reads it: for each kind of verdict, a record made for it and
read by the built kespa (--last, through a pipe), its last line parsed by the grammar that
docs/lab.md gives, mapped by its table, and read by the shipped parsers alike (the labgrid
test's pattern and mapping, the LAVA job's monitor pattern and fixupdict on the line as a
serial console ends it, the LAVA test definition's steps).

    grammar_case.py --kespa PATH
"""
import argparse
import os
import re
import runpy
import shutil
import subprocess
import sys
import tempfile

import jinja2
import yaml

here = os.path.dirname(os.path.abspath(__file__))
top = os.path.dirname(os.path.dirname(here))
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAILED:", message)


def documented():
    """The grammar's regular expression and the table of results from docs/lab.md."""
    with open(os.path.join(top, "docs", "lab.md")) as source:
        text = source.read()
    grammar = re.search(r"^(\^kespa-verdict .*\$)$", text, re.MULTILINE).group(1)
    table = dict(re.findall(r"^\| `([a-z]+)` \| (pass|fail|skip|unknown) \|", text,
                            re.MULTILINE))
    return re.compile(grammar), table


def labgrid_parser():
    names = runpy.run_path(os.path.join(top, "lab", "labgrid", "test_kespa.py"))
    return names["VERDICT"], names["RESULT"]


def lava_monitor():
    template = jinja2.Environment(loader=jinja2.FileSystemLoader(
        os.path.join(top, "lab", "lava"))).get_template("kespa-job.yaml.jinja2")
    job = yaml.safe_load(template.render(kernel_url="file:///k", ramdisk_url="file:///r",
                                         record_url="file:///d", prompt="# ", delay=4,
                                         boot_banner="Linux version"))
    for action in job["actions"]:
        for monitor in action.get("test", {}).get("monitors", []):
            return re.compile(monitor["pattern"]), monitor["fixupdict"]
    sys.exit("the LAVA job has no monitor")


def definition_runner(folder, kespa):
    """A function that runs the shipped test definition's steps under /bin/sh, its kespa
    the built one and its lava-test-case one that prints what it was given."""
    with open(os.path.join(top, "lab", "lava", "kespa-verdict.yaml")) as source:
        steps = yaml.safe_load(source)["run"]["steps"]
    tools = os.path.join(folder, "bin")
    os.makedirs(tools)
    for name, body in [("kespa", 'exec "%s" "$@"' % kespa), ("lava-test-case", 'echo "$@"')]:
        with open(os.path.join(tools, name), "w") as tool:
            tool.write("#!/bin/sh\n" + body + "\n")
        os.chmod(os.path.join(tools, name), 0o755)

    def run(record):
        output = subprocess.run(
            ["/bin/sh", "-e", "-c", "\n".join(steps)], capture_output=True, timeout=10,
            env={"PATH": tools + ":/usr/bin:/bin", "TZ": "UTC", "KESPA_RECORD": record,
                 "KESPA_WATCHDOG_DEVICE": "/nonexistent/watchdog"}).stdout.decode()
        reported = output.strip().split("\n")[-1].split()
        options = dict(zip(reported[1::2], reported[2::2]))
        return reported[0], options.get("--result"), options.get("--measurement")
    return run


def boot_time():
    with open("/proc/stat") as source:
        return int(re.search(r"^btime (\d+)$", source.read(), re.MULTILINE).group(1))


def record(delay, start, lines, arming="armed"):
    return ("kespa-record 1\ndelay %d\nwatchdog /dev/watchdog (test)\nbegin %d\n%s\n"
            "start %d 2027-01-01T12:00:00\n" % (delay, start - 1, arming, start)) + \
        "".join(line + "\n" for line in lines)


def seconds(first, last):
    return ["at %d %d" % (second, second - 1 if second else -2)
            for second in range(first, last + 1)]


def cases():
    """(word, record or None, the fields the word carries)."""
    boot = boot_time()
    return [
        ("passed", record(4, boot - 5, seconds(0, 4)), ["delay", "start", "restarted", "restart"]),
        ("early", record(10, boot - 3, seconds(0, 2)), ["delay", "start", "restarted", "restart"]),
        ("late", record(4, boot - 9, seconds(0, 5) + ["failed 5 4"] + seconds(6, 7)),
         ["delay", "start", "restarted", "restart", "failed"]),
        ("failed", record(4, boot - 100, seconds(0, 5) + ["failed 5 4"] + seconds(6, 11) +
                          ["end 11 10"]), ["delay", "start", "end"]),
        ("refused", record(0, boot - 100, seconds(0, 7) + ["failed 1 0", "end 7 6"],
                           "refused 06 the delay"), ["delay", "start", "reason"]),
        ("none", None, ["why"]),
    ]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--kespa", required=True)
    arguments = parser.parse_args()
    grammar, table = documented()
    labgrid_pattern, labgrid_results = labgrid_parser()
    monitor_pattern, fixupdict = lava_monitor()
    check(table == labgrid_results == fixupdict,
          "the mappings differ: docs %s, labgrid %s, LAVA %s" % (table, labgrid_results, fixupdict))
    folder = tempfile.mkdtemp(prefix="kespa-grammar-")
    definition = definition_runner(folder, os.path.abspath(arguments.kespa))
    for word, text, fields in cases():
        path = os.path.join(folder, word)
        if text is not None:
            with open(path, "w") as target:
                target.write(text)
        output = subprocess.run(
            [arguments.kespa, "--last"], capture_output=True, timeout=10,
            env={"PATH": "/usr/bin:/bin", "TZ": "UTC", "KESPA_RECORD": path,
                 "KESPA_WATCHDOG_DEVICE": "/nonexistent/watchdog"}).stdout.decode("ascii")
        line = output.rstrip("\n").split("\n")[-1]
        print(word + ":", line)
        check(output.endswith("\n") and "\r" not in output, "%s: a CR or no LF at the end" % word)
        found = grammar.match(line)
        check(found is not None, "%s: the documented grammar does not take %r" % (word, line))
        if found is None:
            continue
        check(found.group(1) == word, "%s: the word is %s" % (word, found.group(1)))
        names = [field.partition("=")[0] for field in found.group(2).split()]
        values = dict(field.partition("=")[::2] for field in found.group(2).split())
        check([name for name in names if name != "cardreset"] == fields,
              "%s: the fields are %s, not %s" % (word, names, fields))
        restart = values.get("restart")
        if restart is not None:
            check(re.fullmatch(r"[0-9]+(\.[0-9])?", restart), "%s: restart=%s" % (word, restart))
        labgrid = labgrid_pattern.search(output)
        check(labgrid is not None and labgrid.group(1) == word and
              labgrid.group(2).split() == found.group(2).split(),
              "%s: the labgrid test reads it otherwise" % word)
        # As LAVA's QEMU console gives it: CR CR LF, the next line's start behind it.
        serial = output.replace("\n", "\r\r\n") + "kespa-lab-done"
        lava = monitor_pattern.search(serial)
        check(lava is not None, "%s: the LAVA monitor does not take it" % word)
        if lava is not None:
            check(fixupdict[lava.group("result")] == table[word],
                  "%s: LAVA records %s" % (word, fixupdict[lava.group("result")]))
            check(lava.group("measurement") == restart,
                  "%s: LAVA's measurement %s, restart=%s" % (word, lava.group("measurement"),
                                                            restart))
        case, result, measurement = definition(path)
        check((case, result, measurement) == ("kespa_verdict", table[word], restart),
              "%s: the test definition reports %s %s %s" % (word, case, result, measurement))
    shutil.rmtree(folder)
    if failures:
        sys.exit("%d failures" % len(failures))
    print("lab.grammar: ok")


if __name__ == "__main__":
    main()
