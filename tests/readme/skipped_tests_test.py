#!/usr/bin/env python3
"""The test command's skip check on real CTest reports: a small project whose tests pass,
skip by status, skip by output and are disabled, checked against documents that name some.

    skipped_tests_test.py --work DIR --cmake CMAKE --readme docs/developer.md
"""

import argparse
import shutil
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "harness"))
sys.path.insert(0, str(Path(__file__).resolve().parent))
from checks import check, report  # noqa: E402
from skipped_tests import SECTION, allowed, verdict  # noqa: E402

PROJECT = """cmake_minimum_required(VERSION 3.20)
project(skips NONE)
enable_testing()
add_test(NAME s.pass COMMAND true)
add_test(NAME s.status COMMAND sh -c "exit 77")
set_tests_properties(s.status PROPERTIES SKIP_RETURN_CODE 77)
add_test(NAME s.output COMMAND echo "no device here")
set_tests_properties(s.output PROPERTIES SKIP_REGULAR_EXPRESSION "no device")
add_test(NAME s.disabled COMMAND true)
set_tests_properties(s.disabled PROPERTIES DISABLED TRUE)
"""
SKIPPING = ["s.status", "s.output", "s.disabled"]


def readme(listed, reason="the machine has no such device"):
    items = "".join(f"- `{name}`: {reason}\n" for name in listed) or "None.\n"
    return f"# x\n\n## {SECTION}\n\n{items}\n## After\n\n- `s.pass`: not here\n"


# (what, README text, which run, the tests that must be complained of)
CASES = [
    ("nothing named", readme([]), "all", SKIPPING),
    ("all named", readme(SKIPPING), "all", []),
    ("the disabled one not named", readme(SKIPPING[:2]), "all", ["s.disabled"]),
    ("a name in another section only", readme(["s.status", "s.output"]).replace(
        "- `s.pass`: not here", "- `s.disabled`: elsewhere"), "all", ["s.disabled"]),
    ("no skip at all", readme([]), "pass", []),
]


def main():
    parser = argparse.ArgumentParser()
    for option in ["work", "cmake", "readme"]:
        parser.add_argument(f"--{option}", required=True)
    args = parser.parse_args()
    work = Path(args.work)
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    (work / "CMakeLists.txt").write_text(PROJECT)
    ctest = Path(args.cmake).with_name("ctest")
    subprocess.run([args.cmake, "-S", work, "-B", work / "build"], check=True,
                   stdout=subprocess.DEVNULL, timeout=120)
    results = {}
    for run, selection in [("all", []), ("pass", ["-R", "pass"])]:
        path = work / f"{run}.xml"
        ended = subprocess.run([ctest, "--test-dir", work / "build", "--output-junit", path,
                                *selection], stdout=subprocess.DEVNULL, timeout=120)
        check(ended.returncode == 0, f"ctest ({run}) ended with {ended.returncode}: "
              "a skip no longer passes in CTest, so this check is moot")
        results[run] = path.read_text()

    no_reason = readme(SKIPPING).replace("- `s.disabled`: the machine has no such device",
                                         "- `s.disabled`")
    for what, text, run, expected in CASES + [("named without a reason", no_reason, "all",
                                               ["s.disabled"])]:
        complaints = verdict(text, results[run])
        complained = [name for name in SKIPPING if any(c.startswith(name + " ") for c in complaints)]
        check(complained == expected and len(complaints) == len(expected),
              f"{what}: complaints {complaints}, expected of {expected}")
    check(verdict("# x\n\nno such section\n", results["pass"]) != [],
          "a document without the section passed")
    check(verdict(readme([]), "<testsuite") != [], "an unreadable report passed")

    names = allowed(Path(args.readme).read_text())
    check(names is not None, f"{args.readme} has no section \"{SECTION}\"")
    print(f"{args.readme} lets {sorted(names or [])} be skipped")
    return report()


if __name__ == "__main__":
    sys.exit(main())
