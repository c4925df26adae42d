#!/usr/bin/env python3
"""Writes the stick image: a master boot record with one FAT16 partition (type 0Eh, the one
every PC's system reads and UEFI firmware boots from a removable disk) and the given files
on it, through mkfs.fat and mtools. The disk signature, the volume ID and the boot sector
are constants, and every time stamp is --epoch (mtools' SOURCE_DATE_EPOCH), so the same
files give the same image."""

import argparse
import os
import shutil
import struct
import subprocess
import sys

sector = 512
partition_start = 2048  # 1 MiB, aligned as disk tools do
disk_signature = 0x4B455350
volume_id = "4B455350"


def tool(name):
    found = shutil.which(name) or shutil.which(name, path="/usr/sbin:/sbin")
    if found is None:
        sys.exit("make_uefi_stick: %s not found (Debian: dosfstools, mtools)" % name)
    return found


def run(command, epoch):
    environment = dict(os.environ, MTOOLS_SKIP_CHECK="1", SOURCE_DATE_EPOCH=str(epoch))
    result = subprocess.run(command, env=environment, stdout=subprocess.DEVNULL)
    if result.returncode != 0:
        sys.exit("make_uefi_stick: failed (status %d): %s" % (result.returncode,
                                                               " ".join(command)))


def master_boot_record(total_sectors):
    count = total_sectors - partition_start
    # CHS fields at their "use LBA" maximum: no firmware of this century reads them.
    entry = struct.pack("<B3sB3sII", 0x80, b"\xfe\xff\xff", 0x0E, b"\xfe\xff\xff",
                        partition_start, count)
    record = bytearray(sector)
    struct.pack_into("<I", record, 440, disk_signature)
    record[446:462] = entry
    record[510:512] = b"\x55\xaa"
    return bytes(record)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--output", required=True)
    parser.add_argument("--size-mib", type=int, default=16)
    parser.add_argument("--label", default="KESPA")
    parser.add_argument("--epoch", type=int, required=True,
                        help="the time stamp of every file and folder, in seconds since 1970")
    parser.add_argument("--file", action="append", default=[], metavar="NAME=PATH",
                        help="a file on the stick, NAME with / between folders")
    options = parser.parse_args()
    total = options.size_mib * 1024 * 1024 // sector
    partial = options.output + ".part"
    with open(partial, "wb") as image:
        image.write(master_boot_record(total))
        image.truncate(total * sector)
    run([tool("mkfs.fat"), "--invariant", "-F", "16", "-n", options.label, "-i", volume_id,
         "--offset=%d" % partition_start, "-h", str(partition_start), partial,
         str((total - partition_start) * sector // 1024)], options.epoch)
    volume = "%s@@%d" % (partial, partition_start * sector)
    folders = set()
    for pair in options.file:
        name, path = pair.split("=", 1)
        parts = name.split("/")[:-1]
        for depth in range(1, len(parts) + 1):
            folder = "/".join(parts[:depth])
            if folder not in folders:
                run([tool("mmd"), "-i", volume, "::/" + folder], options.epoch)
                folders.add(folder)
        run([tool("mcopy"), "-i", volume, path, "::/" + name], options.epoch)
    os.replace(partial, options.output)


if __name__ == "__main__":
    main()
