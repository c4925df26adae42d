#!/usr/bin/env python3
"""Builds KESPA-EFI.ZIP: the given files under the given names, to unzip onto a FAT stick.

    make_uefi_zip.py --output KESPA-EFI.ZIP --day YYYY-MM-DD NAME=FILE...

The entries are made as KESPA.ZIP's are (make_freedos_zip.py): each with the one date and
mode 0644 and no extra fields, so that the same files give the same bytes on any day, for
any user. (An archiver's own entries carry the files' access and change times and the
owner's ids.)
"""

import argparse
import os
import sys
import zipfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from make_freedos_zip import entry, fail, zip_date  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--output", required=True)
    parser.add_argument("--day", required=True)
    parser.add_argument("files", nargs="+", metavar="NAME=FILE")
    args = parser.parse_args()
    date_time = zip_date(args.day)

    output = Path(args.output)
    partial = output.with_name(output.name + ".part")
    with zipfile.ZipFile(partial, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as archive:
        for pair in args.files:
            name, separator, path = pair.partition("=")
            if not separator or not name or not path:
                fail(f"{pair!r} is not NAME=FILE")
            archive.writestr(entry(name, date_time, 0o644), Path(path).read_bytes())
    os.replace(partial, output)


if __name__ == "__main__":
    main()
