#!/usr/bin/env python3
"""KESPA-EFI.ZIP as a technician gets it: exactly the program, the manual and the licence
under EFI/KESPA, the program the very image the tests boot, both texts with DOS line ends."""

import argparse
import sys
import zipfile


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--zip", required=True)
    parser.add_argument("--program", required=True)
    parser.add_argument("--licence", required=True)
    options = parser.parse_args()
    problems = []
    with zipfile.ZipFile(options.zip) as package:
        names = sorted(package.namelist())
        expected = ["EFI/KESPA/KESPA.EFI", "EFI/KESPA/KESPA.TXT", "EFI/KESPA/LICENSE.TXT"]
        if names != expected:
            problems.append("entries %s, not %s" % (names, expected))
        else:
            with open(options.program, "rb") as source:
                if package.read("EFI/KESPA/KESPA.EFI") != source.read():
                    problems.append("KESPA.EFI is not the built image")
            with open(options.licence, "rb") as source:
                licence = source.read().replace(b"\r\n", b"\n")
            if package.read("EFI/KESPA/LICENSE.TXT") != licence.replace(b"\n", b"\r\n"):
                problems.append("LICENSE.TXT is not the licence with CR LF line ends")
            manual = package.read("EFI/KESPA/KESPA.TXT")
            if manual.count(b"\n") != manual.count(b"\r\n") or b"\r\n" not in manual:
                problems.append("KESPA.TXT has line ends other than CR LF")
            for needed in (b"KESPA.EFI 10", b"%lasterror%", b"SetWatchdogTimer",
                           b"chipset"):
                if needed not in manual:
                    problems.append("the manual does not mention %r" % needed)
            if any(b > 0x7E and b not in (0x0D, 0x0A) for b in manual):
                problems.append("the manual is not plain ASCII")
    for problem in problems:
        print("FAILED: " + problem)
    print("%s: %s" % (options.zip, ", ".join(names)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
