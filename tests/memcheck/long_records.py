#!/usr/bin/env python3
"""kespa --last under valgrind's memcheck on records of 4 KiB and more (longer than the
verdict reads): no read of uninitialised memory, and the answer that the record cannot be
read. The test build carries the sanitizers, which memcheck cannot run with: kespa is built
again without them, dynamically linked (a static C library's start-up is memcheck's noise).

    long_records.py --source DIR --work DIR [--generator NAME]
"""

import argparse
import os
import subprocess
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "harness"))
from checks import check, report  # noqa: E402

HEADER = "kespa-record 1\ndelay 10\nbegin 1\narmed\nstart 1 2026-12-22T12:00:00\n"


def records():
    """Each record's name and text: one just filling the verdict's buffer, one a byte past
    it, and a long run's."""
    seconds = "".join("at %d %d\n" % (n, n - 1) for n in range(600))
    return {"4096": (HEADER + "x" * 4096)[:4095] + "\n",
            "4097": (HEADER + "x" * 4096)[:4096] + "\n",
            "long": HEADER + seconds}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--source", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--generator")
    options = parser.parse_args()
    build = os.path.join(options.work, "build")
    configure = ["cmake", "-S", options.source, "-B", build, "-DKESPA_TESTS=OFF",
                 "-DKESPA_DOS=OFF", "-DKESPA_UEFI=OFF", "-DKESPA_SANITIZE=OFF"]
    if options.generator and not os.path.exists(os.path.join(build, "CMakeCache.txt")):
        configure += ["-G", options.generator]
    subprocess.run(configure, check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build, "--target", "kespa"], check=True,
                   stdout=subprocess.DEVNULL)
    for name, text in records().items():
        path = os.path.join(options.work, "record-" + name)
        with open(path, "w") as record:
            record.write(text)
        environment = {"PATH": "/usr/bin:/bin", "KESPA_RECORD": path,
                       "KESPA_WATCHDOG_DEVICE": "/nonexistent/watchdog"}
        result = subprocess.run(["valgrind", "--error-exitcode=99", "--track-origins=yes",
                                 os.path.join(build, "kespa"), "--last"],
                                capture_output=True, text=True, env=environment, timeout=120)
        print("%s bytes: status %d\n%s%s" % (len(text), result.returncode, result.stdout,
                                            result.stderr))
        check(result.returncode == 5, "%s: status %d, not 5 (no verdict); memcheck: 99"
              % (name, result.returncode))
        check("ERROR SUMMARY: 0 errors" in result.stderr, "%s: memcheck found errors" % name)
        check("kespa-verdict none why=unreadable" in result.stdout,
              "%s: not the record that cannot be read" % name)
    sys.exit(report())


if __name__ == "__main__":
    main()
