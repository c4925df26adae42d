#!/usr/bin/env python3
"""KESPA-EFI.ZIP and KESPA-USB.IMG as a technician gets them: in the zip exactly the
program, the manual and the licence under EFI/KESPA; on the stick one FAT16 partition
(type 0Eh) of a master boot record, the program as EFI/BOOT/BOOTX64.EFI, DELAY.TXT saying
10, the manual and the licence. The program is the very image the tests boot, every text has DOS line
ends."""

import argparse
import os
import struct
import subprocess
import sys
import zipfile

partition_type = 0x0E
stick_files = ["DELAY.TXT", "EFI/BOOT/BOOTX64.EFI", "KESPA.TXT", "LICENSE.TXT"]


def check_manual(manual, where, problems):
    if manual.count(b"\n") != manual.count(b"\r\n") or b"\r\n" not in manual:
        problems.append("%s: the manual has line ends other than CR LF" % where)
    for needed in (b"KESPA.EFI 10", b"%lasterror%", b"SetWatchdogTimer", b"chipset",
                   b"DELAY.TXT", b"KESPA.LOG", b"efibootmgr", b"bcfg"):
        if needed not in manual:
            problems.append("%s: the manual does not mention %r" % (where, needed))
    if any(b > 0x7E and b not in (0x0D, 0x0A) for b in manual):
        problems.append("%s: the manual is not plain ASCII" % where)


def stick_listing(image, offset):
    """The stick's files, with / between folders, from mtools' recursive listing."""
    environment = dict(os.environ, MTOOLS_SKIP_CHECK="1")
    listing = subprocess.run(["mdir", "-/", "-b", "-i", "%s@@%d" % (image, offset), "::/"],
                             env=environment, stdout=subprocess.PIPE, check=True).stdout
    names = [line.decode().strip()[len("::/"):] for line in listing.splitlines()]
    return sorted(name for name in names if name and not name.endswith("/"))


def stick_file(image, offset, name):
    environment = dict(os.environ, MTOOLS_SKIP_CHECK="1")
    return subprocess.run(["mtype", "-i", "%s@@%d" % (image, offset), "::/" + name],
                          env=environment, stdout=subprocess.PIPE, check=True).stdout


def check_stick(image, program, licence, problems):
    with open(image, "rb") as disk:
        record = disk.read(512)
        size = os.fstat(disk.fileno()).st_size
    if record[510:512] != b"\x55\xaa":
        problems.append("the stick has no master boot record")
        return []
    entries = [struct.unpack_from("<B3sB3sII", record, 446 + 16 * i) for i in range(4)]
    used = [entry for entry in entries if entry[2] != 0]
    if len(used) != 1:
        problems.append("the stick has not one partition: %s" % entries)
        return []
    # The README and the manual document FAT16; make_uefi_stick.py writes it as 0Eh
    # (FAT16, LBA), which UEFI firmware reads and boots from a removable disk.
    if used[0][2] != partition_type:
        problems.append("the stick's partition is of type %02Xh, not %02Xh (FAT16, LBA)"
                        % (used[0][2], partition_type))
        return []
    start, count = used[0][4], used[0][5]
    if (start + count) * 512 > size or start == 0:
        problems.append("the partition lies outside the image: %d + %d sectors" % (start,
                                                                                 count))
        return []
    offset = start * 512
    names = stick_listing(image, offset)
    if names != stick_files:
        problems.append("stick files %s, not %s" % (names, stick_files))
        return names
    if stick_file(image, offset, "EFI/BOOT/BOOTX64.EFI") != program:
        problems.append("BOOTX64.EFI is not the built image")
    if stick_file(image, offset, "DELAY.TXT") != b"10\r\n":
        problems.append("DELAY.TXT does not say 10 with a CR LF")
    if stick_file(image, offset, "LICENSE.TXT") != licence.replace(b"\n", b"\r\n"):
        problems.append("the stick's LICENSE.TXT is not the licence with CR LF line ends")
    check_manual(stick_file(image, offset, "KESPA.TXT"), "the stick", problems)
    return names


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--zip", required=True)
    parser.add_argument("--program", required=True)
    parser.add_argument("--licence", required=True)
    parser.add_argument("--stick", required=True, help="KESPA-USB.IMG")
    options = parser.parse_args()
    problems = []
    with open(options.program, "rb") as source:
        program = source.read()
    with open(options.licence, "rb") as source:
        licence = source.read().replace(b"\r\n", b"\n")
    with zipfile.ZipFile(options.zip) as package:
        names = sorted(package.namelist())
        expected = ["EFI/KESPA/KESPA.EFI", "EFI/KESPA/KESPA.TXT", "EFI/KESPA/KESPA.man",
                    "EFI/KESPA/LICENSE.TXT"]
        if names != expected:
            problems.append("entries %s, not %s" % (names, expected))
        else:
            if package.read("EFI/KESPA/KESPA.EFI") != program:
                problems.append("KESPA.EFI is not the built image")
            if package.read("EFI/KESPA/LICENSE.TXT") != licence.replace(b"\n", b"\r\n"):
                problems.append("LICENSE.TXT is not the licence with CR LF line ends")
            check_manual(package.read("EFI/KESPA/KESPA.TXT"), "the zip", problems)
            page = package.read("EFI/KESPA/KESPA.man")
            if not page.startswith(b".TH KESPA 0 ") or b"\r\nKESPA.EFI /L\r\n" not in page:
                problems.append("KESPA.man is not the shell's page of KESPA.EFI with CR LF")
    stick_names = check_stick(options.stick, program, licence, problems)
    for problem in problems:
        print("FAILED: " + problem)
    print("%s: %s" % (options.zip, ", ".join(names)))
    print("%s: %s" % (options.stick, ", ".join(stick_names)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
