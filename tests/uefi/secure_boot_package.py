#!/usr/bin/env python3
"""What Secure Boot needs of KESPA.EFI and its stick, checked on the built files: the
program's .sbat section (shim's format: the SBAT version line, then kespa's with its
generation and the build's version), absent from the test build without it; the signed
program accepted by sbverify with the signing certificate and the unsigned one not; the
DER certificate the same certificate; on KESPA-USB-SB.IMG shim as EFI/BOOT/BOOTX64.EFI,
MokManager and the signed program as the files shim loads beside it, the certificate, and
shim's version and licence in SHIM.TXT."""

import argparse
import os
import re
import struct
import subprocess
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
from package_check import stick_file, stick_listing  # noqa: E402

sbat_version_line = "sbat,1,SBAT Version,sbat,1,https://github.com/rhboot/shim/blob/main/SBAT.md"
secure_boot_stick_files = ["DELAY.TXT", "EFI/BOOT/BOOTX64.EFI", "EFI/BOOT/grubx64.efi",
                           "EFI/BOOT/mmx64.efi", "KESPA.CER", "KESPA.TXT", "LICENSE.TXT",
                           "SHIM.TXT"]


def sections(program):
    """The section names of the PE image, from objdump -h."""
    listing = subprocess.run(["objdump", "-h", program], stdout=subprocess.PIPE, check=True,
                             text=True).stdout
    return re.findall(r"^\s*\d+\s+(\S+)\s", listing, re.MULTILINE)


def section_bytes(program, name, folder):
    out = os.path.join(folder, "section.bin")
    subprocess.run(["objcopy", "-O", "binary", "--only-section=" + name, program, out],
                   check=True)
    with open(out, "rb") as source:
        data = source.read()
    os.remove(out)
    return data


def check_sbat(program, version, problems, folder):
    found = sections(program)
    if found.count(".sbat") != 1:
        problems.append("%s: not one .sbat section: %s" % (program, found))
        return
    data = section_bytes(program, ".sbat", folder)
    text = data.rstrip(b"\0")
    if not text.endswith(b"\n") or b"\0" in text or any(b > 0x7E for b in text):
        problems.append(".sbat is not ASCII lines, each ended by a line feed: %r" % data)
        return
    lines = text.decode().split("\n")[:-1]
    if len(lines) != 2 or lines[0] != sbat_version_line:
        problems.append(".sbat is not the SBAT version line and one component: %r" % lines)
        return
    fields = lines[1].split(",")
    if len(fields) != 6 or any(field.strip() != field or not field for field in fields):
        problems.append(".sbat's component line has not six filled fields: %r" % lines[1])
        return
    if fields[0] != "kespa" or fields[3] != "kespa" or fields[4] != version:
        problems.append(".sbat names %r, package %r, version %r: not kespa %s"
                        % (fields[0], fields[3], fields[4], version))
    if not re.fullmatch(r"[1-9][0-9]*", fields[1]):
        problems.append(".sbat's generation %r is not a positive number" % fields[1])
    print(".sbat: %d bytes: %r" % (len(data), text))


def verifies(program, certificate):
    result = subprocess.run(["sbverify", "--cert", certificate, program],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    print("sbverify %s: %s" % (program, result.stdout.strip()))
    return result.returncode == 0


def der_of(certificate):
    return subprocess.run(["openssl", "x509", "-in", certificate, "-outform", "DER"],
                          stdout=subprocess.PIPE, check=True).stdout


def read(path):
    with open(path, "rb") as source:
        return source.read()


def check_stick(options, problems):
    with open(options.stick, "rb") as disk:
        record = disk.read(512)
    offset = struct.unpack_from("<I", record, 446 + 8)[0] * 512
    names = stick_listing(options.stick, offset)
    if names != secure_boot_stick_files:
        problems.append("stick files %s, not %s" % (names, secure_boot_stick_files))
        return
    for name, path in (("EFI/BOOT/BOOTX64.EFI", options.shim),
                       ("EFI/BOOT/mmx64.efi", options.mok_manager),
                       ("EFI/BOOT/grubx64.efi", options.signed),
                       ("KESPA.CER", options.der)):
        if stick_file(options.stick, offset, name) != read(path):
            problems.append("the stick's %s is not %s" % (name, path))
    notes = stick_file(options.stick, offset, "SHIM.TXT")
    if notes.count(b"\n") != notes.count(b"\r\n"):
        problems.append("SHIM.TXT has line ends other than CR LF")
    for package in ("shim-signed", "shim-helpers-amd64-signed"):
        installed = subprocess.run(["dpkg-query", "-W", "-f=${Version}", package],
                                   stdout=subprocess.PIPE, text=True).stdout
        if ("%s %s\r\n" % (package, installed)).encode() not in notes:
            problems.append("SHIM.TXT does not give %s's version %s" % (package, installed))
    if b"License: BSD-2-Clause" not in notes:
        problems.append("SHIM.TXT does not hold shim's licence")
    size = sum(len(stick_file(options.stick, offset, name))
               for name in secure_boot_stick_files)
    print("KESPA-USB-SB.IMG: %d bytes of files on %d bytes" % (size,
                                                            os.path.getsize(options.stick)))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    for name in ("program", "no-sbat", "signed", "certificate", "der", "stick", "shim",
                 "mok-manager", "kespa-version"):
        parser.add_argument("--" + name, required=True)
    options = parser.parse_args()
    problems = []
    folder = os.path.dirname(os.path.abspath(options.signed))
    check_sbat(options.program, options.kespa_version, problems, folder)
    check_sbat(options.signed, options.kespa_version, problems, folder)
    if ".sbat" in sections(options.no_sbat):
        problems.append("the test build without .sbat has one")
    if not verifies(options.signed, options.certificate):
        problems.append("sbverify refuses the signed KESPA.EFI")
    if verifies(options.program, options.certificate):
        problems.append("sbverify accepts the unsigned KESPA.EFI")
    if read(options.der) != der_of(options.certificate):
        problems.append("KESPA.CER is not the signing certificate in DER form")
    check_stick(options, problems)
    for name in ("program", "signed", "no_sbat"):
        print("%s: %d bytes" % (name, os.path.getsize(getattr(options, name))))
    for problem in problems:
        print("FAILED: " + problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
