#!/usr/bin/env python3
"""The virtual UEFI machine for KESPA.EFI: QEMU (TCG) with Debian's OVMF firmware and its
UEFI shell, a FAT disk that holds KESPA.EFI and a startup.nsh, QEMU's own events read over
QMP. KESPA.EFI only ever runs inside the guest; nothing here touches a watchdog of this
machine.
"""

import os
import re
import shutil
import struct
import subprocess
import tempfile
import uuid

import qemu_session
from qemu_session import fail, line_arrival, run  # noqa: F401

firmware_candidates = ["/usr/share/ovmf/OVMF.fd", "/usr/share/qemu/OVMF.fd"]
# The firmware in two flash files, for a variable store that outlives the boot.
code_firmware = "/usr/share/OVMF/OVMF_CODE_4M.fd"
variables_template = "/usr/share/OVMF/OVMF_VARS_4M.fd"
# Secure Boot on: the firmware built for it (it needs SMM) and a variable store with
# Microsoft's keys enrolled, as PCs ship.
secure_code_firmware = "/usr/share/OVMF/OVMF_CODE_4M.secboot.fd"
microsoft_variables = "/usr/share/OVMF/OVMF_VARS_4M.ms.fd"
# The variable store in the flash file: EDK II's authenticated variables, each a header
# of 60 bytes (start 55AAh, state, attributes, count, time, key index, name and data
# sizes, vendor GUID), the UCS-2 name and the data, at 4-byte steps; free space is FFh.
variable_start = 0x55AA
variable_header = struct.Struct("<HBBIQ16sIII16s")
variable_deleted = 0xFD  # ANDed into the state: flash bits only go from 1 to 0
image_security_database = uuid.UUID("d719b2cb-3d3a-4596-a3bc-dad00e67656f")
# Lines of startup.nsh that the harness prints itself start with this.
mark = "kespa-uefi: "
escape_sequence = re.compile(rb"\x1b\[[0-9;=?]*[A-Za-z]")
clear_screen = b"\x1b[2J"


def firmware():
    for path in firmware_candidates:
        if os.path.exists(path):
            return path
    return None


def make_fat():
    """mkfs.fat, also when /usr/sbin is not on the PATH of a user other than root."""
    found = shutil.which("mkfs.fat") or shutil.which("mkfs.fat", path="/usr/sbin:/sbin")
    if found is None:
        fail("no mkfs.fat: install dosfstools")
    return found


def write_script(directory, disk, script_lines):
    """Puts startup.nsh (echo off, lines ended by CR LF) on the FAT image disk, in place
    of the one there."""
    script = os.path.join(directory, "startup.nsh")
    with open(script, "wb") as target:
        target.write("".join(line + "\r\n" for line in ["@echo -off"] + script_lines)
                     .encode("ascii"))
    run(["mcopy", "-o", "-i", disk, script, "::/startup.nsh"])


def make_disk(directory, program, script_lines, extra_files=None):
    """A FAT image with KESPA.EFI, startup.nsh (write_script) and extra_files ({name on
    the disk: path})."""
    disk = os.path.join(directory, "disk.img")
    run([make_fat(), "-C", disk, "4096"], stdout=subprocess.DEVNULL)
    run(["mcopy", "-i", disk, program, "::/KESPA.EFI"])
    write_script(directory, disk, script_lines)
    folders = set()
    for name, path in (extra_files or {}).items():
        # Each folder made once: two files may share one.
        new_folders = ["::/" + name.rsplit("/", depth)[0] for depth in
                       range(name.count("/"), 0, -1)
                       if "::/" + name.rsplit("/", depth)[0] not in folders]
        if new_folders:
            run(["mmd", "-i", disk, *new_folders])
            folders.update(new_folders)
        run(["mcopy", "-i", disk, path, "::/" + name])
    return disk


def read_file(image, name, offset=0):
    """The bytes of the file name on the FAT image (a volume offset bytes into it), or
    None when it is not there."""
    environment = dict(os.environ, MTOOLS_SKIP_CHECK="1")
    result = subprocess.run(["mtype", "-i", "%s@@%d" % (image, offset), "::/" + name],
                            env=environment, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL)
    return result.stdout if result.returncode == 0 else None


def boot(program, script_lines, time_limit=90, quit_when=None, on_serial=None,
         extra_files=None, inspect=None):
    """Boots the firmware once; the shell runs script_lines from FS0:. A reset of the
    platform ends QEMU (-no-reboot), as does "reset -s", or quit_when(serial) turning true.
    inspect(disk), when given, is called with the disk image after QEMU has ended.
    Returns what qemu_session.boot returns: the serial bytes with the host time of each
    read, the QMP events and QEMU's exit status."""
    directory = tempfile.mkdtemp(prefix="kespa-uefi-")
    try:
        disk = make_disk(directory, program, script_lines, extra_files)
        result = boot_machine(["-drive", "file=%s,format=raw,if=virtio" % disk], time_limit,
                              quit_when=quit_when, on_serial=on_serial)
        if inspect:
            inspect(disk)
        return result
    finally:
        shutil.rmtree(directory, ignore_errors=True)


def store_variables(flash):
    """The offset of the variable store's first variable in flash (bytes of an OVMF vars
    file) and the store's end."""
    header_length = struct.unpack_from("<H", flash, 48)[0]  # the volume header's own
    size = struct.unpack_from("<I", flash, header_length + 16)[0]
    return header_length + 28, header_length + size


def add_to_db(variables, certificate):
    """Adds the certificate (a DER file) to the db of the OVMF variable store variables,
    as a PC's setup does when its key management enrols a key: the old db is marked
    deleted and a new one, the old signature lists and one more for the certificate,
    appended with the same attributes and time stamp."""
    pem, listing = variables + ".pem", variables + ".esl"
    # cert-to-efi-sig-list reads PEM only.
    run(["openssl", "x509", "-inform", "DER", "-in", certificate, "-out", pem])
    run(["cert-to-efi-sig-list", "-g", "4b455350-0000-4000-8000-000000000001", pem,
         listing], stdout=subprocess.DEVNULL)
    with open(listing, "rb") as source:
        new_list = source.read()
    with open(certificate, "rb") as source:
        if not new_list.endswith(source.read()):
            fail("cert-to-efi-sig-list did not list %s" % certificate)
    os.remove(pem)
    os.remove(listing)
    with open(variables, "rb") as source:
        flash = bytearray(source.read())
    position, end = store_variables(flash)
    found = None
    while struct.unpack_from("<H", flash, position)[0] == variable_start:
        fields = variable_header.unpack_from(flash, position)
        name_size, data_size = fields[7], fields[8]
        name = flash[position + variable_header.size:
                     position + variable_header.size + name_size]
        if (fields[1] == 0x3F and uuid.UUID(bytes_le=fields[9]) == image_security_database
                and name == "db\0".encode("utf-16-le")):
            found = position, fields, name
        position = (position + variable_header.size + name_size + data_size + 3) & ~3
    if found is None:
        fail("no db in %s" % variables)
    old, fields, name = found
    data_start = old + variable_header.size + len(name)
    data = bytes(flash[data_start:data_start + fields[8]]) + new_list
    record = variable_header.pack(*fields[:7], len(name), len(data), fields[9]) + name + data
    if position + len(record) > end:
        fail("no room for a new db in %s" % variables)
    flash[position:position + len(record)] = record
    flash[old + 2] &= variable_deleted
    with open(variables, "wb") as target:
        target.write(flash)


def secure_variables(directory, db_certificates=()):
    """A writable copy of the variable store with Microsoft's keys (Secure Boot on), with
    each of db_certificates (DER files) added to its db."""
    if not os.path.exists(microsoft_variables):
        fail("no %s: install ovmf" % microsoft_variables)
    variables = os.path.join(directory, "OVMF_VARS.ms.fd")
    shutil.copyfile(microsoft_variables, variables)
    for certificate in db_certificates:
        add_to_db(variables, certificate)
    return variables


def usb_stick(image):
    """QEMU options that attach image as a removable USB disk."""
    return ["-device", "qemu-xhci,id=xhci",
            "-drive", "if=none,id=stick,format=raw,file=%s" % image,
            "-device", "usb-storage,bus=xhci.0,drive=stick,removable=on"]


def boot_machine(drives, time_limit=90, quit_when=None, on_serial=None, variables=None,
                 on_guest=None, secure_boot=False):
    """Boots the firmware once with the given drive options. variables: a writable copy of
    OVMF's variable store, which keeps boot entries from one boot to the next (the firmware
    then runs from its two flash files); else the one-file firmware with its variables in
    memory. A reset of the platform ends QEMU (-no-reboot), as does the shell's "reset -s",
    or quit_when(serial) turning true. on_guest(serial, guest) is called after each read
    with the bytes so far and the {"process", "connection"} of QEMU, to type into it later.
    Any key skips the shell's 5 s wait before startup.nsh. secure_boot: the firmware
    built for Secure Boot, on a machine with SMM, with variables (secure_variables) that
    turn it on."""
    machine = "q35"
    if secure_boot and not variables:
        fail("Secure Boot needs a variable store with its keys (secure_variables)")
    if variables:
        code = secure_code_firmware if secure_boot else code_firmware
        for path in (code, variables):
            if not os.path.exists(path):
                fail("no %s: install ovmf" % path)
        firmware_options = [
            "-drive", "if=pflash,format=raw,unit=0,readonly=on,file=%s" % code,
            "-drive", "if=pflash,format=raw,unit=1,file=%s" % variables]
        if secure_boot:
            machine = "q35,smm=on"
            firmware_options += ["-global", "driver=cfi.pflash01,property=secure,value=on"]
    else:
        path = firmware()
        if path is None:
            fail("no OVMF firmware: install ovmf")
        firmware_options = ["-bios", path]
    options = ["-machine", machine, "-nodefaults", "-no-user-config", "-no-reboot"] + \
        firmware_options + list(drives)
    state = {"countdown_skipped": False, "quitting": False}

    def on_read(data, serial, guest):
        if on_serial:
            on_serial(data)
        if not state["countdown_skipped"] and b"startup.nsh" in serial:
            guest["process"].stdin.write(b" ")
            guest["process"].stdin.flush()
            state["countdown_skipped"] = True
        if on_guest:
            on_guest(serial, guest)
        if quit_when and not state["quitting"] and quit_when(serial):
            qemu_session.qmp_send(guest["connection"], "quit")
            state["quitting"] = True

    return qemu_session.boot(options, time_limit, on_read=on_read, keyboard=True)


def plain(serial):
    """The serial bytes without the firmware's escape sequences."""
    return escape_sequence.sub(b"", serial)


def between(serial, first_note, second_note):
    """The raw serial bytes after the harness line "kespa-uefi: <first_note>" and its line
    end, up to the harness text "kespa-uefi: <second_note>", or None."""
    start_mark = (mark + first_note + "\r\n").encode()
    start = serial.find(start_mark)
    if start < 0:
        return None
    start += len(start_mark)
    end = serial.find((mark + second_note).encode(), start)
    return serial[start:end] if end >= 0 else None


def notes(serial):
    """The harness lines, "kespa-uefi: ..." without the prefix."""
    text = plain(serial).decode("latin-1").replace("\r", "\n")
    return [line.split(mark, 1)[1].strip() for line in text.split("\n") if mark in line]


def screen_lines(data):
    """The lines as the screen shows them, from raw serial bytes (see qemu_session)."""
    text = plain(data).replace(b"\r\n", b"\n").decode("latin-1")
    return qemu_session.screen_lines(text)


def shutdowns(result):
    """The reasons of QMP's SHUTDOWN events: "guest-reset" for a platform reset (the
    firmware's watchdog), "guest-shutdown" for the shell's reset -s, "host-qmp-quit"."""
    return [event.get("data", {}).get("reason") for event in result["events"]
            if event.get("event") == "SHUTDOWN"]


def shutdown_time(result):
    for event in result["events"]:
        if event.get("event") == "SHUTDOWN":
            return qemu_session.event_time(event)
    return None
