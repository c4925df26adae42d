#!/usr/bin/env python3
"""Builds KESPA.ZIP, the FreeDOS package of KESPA.COM.

    make_freedos_zip.py --output KESPA.ZIP --program KESPA.COM --lsm KESPA.LSM
                        --manual KESPA.TXT --licence LICENSE --day YYYY-MM-DD
                        --source-root DIR --source-list FILE

The package follows the FreeDOS layout, 8.3 upper-case names throughout:

    APPINFO/KESPA.LSM  BIN/KESPA.COM  DOC/KESPA/KESPA.TXT  DOC/KESPA/LICENSE.TXT
    SOURCE/KESPA/SOURCES.ZIP

The sources go into a zip of their own inside the package, so that they keep their long
names instead of being renamed to 8.3. Text files get CR LF line ends; a text line that
is not ASCII or is wider than 79 columns fails the build, since DOS shows it garbled or
wraps it into an empty line on an 80-column screen. Every entry carries the same date,
so the same inputs give the same bytes.
"""

import argparse
import io
import os
import sys
import zipfile
from pathlib import Path

WIDEST_LINE = 79


def fail(message):
    sys.exit(f"make_freedos_zip: {message}")


def dos_text(path):
    """The file's text with CR LF line ends, checked for DOS."""
    data = Path(path).read_bytes().replace(b"\r\n", b"\n")
    if b"\r" in data:
        fail(f"{path}: a bare carriage return")
    lines = data.split(b"\n")
    if lines[-1] == b"":
        lines.pop()
    for number, line in enumerate(lines, 1):
        if any(byte > 0x7E or (byte < 0x20 and byte != 0x09) for byte in line):
            fail(f"{path}:{number}: not plain ASCII text")
        if b"\t" in line:
            fail(f"{path}:{number}: a tab (DOS viewers expand it differently)")
        if len(line) > WIDEST_LINE:
            fail(f"{path}:{number}: {len(line)} columns, more than {WIDEST_LINE}")
    return b"".join(line + b"\r\n" for line in lines)


def entry(name, date_time, mode):
    info = zipfile.ZipInfo(name, date_time)
    info.compress_type = zipfile.ZIP_DEFLATED
    info.external_attr = (0o100000 | mode) << 16
    return info


def folder_entry(name, date_time):
    info = zipfile.ZipInfo(name, date_time)
    info.external_attr = (0o040755 << 16) | 0x10  # the DOS directory attribute
    return info


def sources_zip(root, list_file, date_time):
    """The sources as a zip in memory, under their own relative names."""
    names = [line.strip() for line in Path(list_file).read_text().splitlines() if line.strip()]
    if not names:
        fail(f"{list_file}: no sources listed")
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as archive:
        for name in sorted(set(names)):
            path = Path(root) / name
            if not path.is_file():
                fail(f"{path}: listed as a source but not there")
            mode = 0o755 if os.access(path, os.X_OK) else 0o644
            archive.writestr(entry(name, date_time, mode), path.read_bytes())
    return buffer.getvalue()


def zip_date(text):
    """The entries' date and time from YYYY-MM-DD: that day at 00:00, 1980 at the earliest
    (the first a zip can hold)."""
    try:
        year, month, day = (int(part) for part in text.split("-"))
    except ValueError:
        fail(f"--day {text!r} is not YYYY-MM-DD")
    return (max(year, 1980), month, day, 0, 0, 0)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    for option in ("output", "program", "lsm", "manual", "licence", "day", "source-root",
                   "source-list"):
        parser.add_argument(f"--{option}", required=True)
    args = parser.parse_args()

    date_time = zip_date(args.day)

    program = Path(args.program).read_bytes()
    if not program:
        fail(f"{args.program} is empty")
    files = [
        ("APPINFO/KESPA.LSM", dos_text(args.lsm), 0o644),
        ("BIN/KESPA.COM", program, 0o644),
        ("DOC/KESPA/KESPA.TXT", dos_text(args.manual), 0o644),
        ("DOC/KESPA/LICENSE.TXT", dos_text(args.licence), 0o644),
        ("SOURCE/KESPA/SOURCES.ZIP", sources_zip(args.source_root, args.source_list, date_time),
         0o644),
    ]
    folders = ["APPINFO/", "BIN/", "DOC/", "DOC/KESPA/", "SOURCE/", "SOURCE/KESPA/"]

    # Written beside the target and renamed, so a failed run never leaves half a package.
    output = Path(args.output)
    partial = output.with_name(output.name + ".part")
    with zipfile.ZipFile(partial, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as archive:
        for name in folders:
            archive.writestr(folder_entry(name, date_time), b"")
        for name, data, mode in files:
            archive.writestr(entry(name, date_time, mode), data)
    os.replace(partial, output)


if __name__ == "__main__":
    main()
