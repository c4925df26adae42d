#!/usr/bin/env python3
"""Fails when CTest skipped a test that the list of skips does not name, with its reason.

    skipped_tests.py --readme docs/developer.md --results RESULTS.xml

RESULTS.xml is what `ctest --output-junit` wrote. A test skipped (SKIP_RETURN_CODE,
SKIP_REGULAR_EXPRESSION), disabled or not run counts as passed for CTest; here it passes
only when the document's section "Tests that may be skipped" lists it as "- `name`: why".
"""

import argparse
import re
import sys
import xml.etree.ElementTree as ElementTree
from pathlib import Path

SECTION = "Tests that may be skipped"


def allowed(readme_text):
    """The names the document's section lists, each with a reason; None without the section."""
    match = re.search(rf"^#+ {re.escape(SECTION)}\n(.*?)(?=^#|\Z)", readme_text,
                      re.MULTILINE | re.DOTALL)
    if match is None:
        return None
    return {name for name, why in re.findall(r"^- `([^`]+)`: *(\S.*)$", match.group(1),
                                             re.MULTILINE)}


def not_run(results_text):
    """The tests of a JUnit report that did not run to a pass or a failure."""
    skipped = []
    for case in ElementTree.fromstring(results_text).iter("testcase"):
        if case.get("status") in ("notrun", "disabled") or case.find("skipped") is not None:
            message = case.find("skipped")
            reason = message.get("message") if message is not None else case.get("status")
            skipped.append((case.get("name"), reason))
    return skipped


def verdict(readme_text, results_text):
    """The complaints, one a line; none when every skip is named in the document."""
    names = allowed(readme_text)
    if names is None:
        return [f"the document has no section \"{SECTION}\""]
    try:
        skipped = not_run(results_text)
    except ElementTree.ParseError as error:
        return [f"the test results cannot be read: {error}"]
    return [f"{name} did not run ({reason}), and the document's \"{SECTION}\" does not name it"
            for name, reason in skipped if name not in names]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--readme", required=True)
    parser.add_argument("--results", required=True)
    args = parser.parse_args()
    results = Path(args.results)
    if not results.is_file():
        print(f"FAILED: no test results in {results}")
        return 1
    complaints = verdict(Path(args.readme).read_text(), results.read_text())
    for complaint in complaints:
        print(f"FAILED: {complaint}")
    return 1 if complaints else 0


if __name__ == "__main__":
    sys.exit(main())
