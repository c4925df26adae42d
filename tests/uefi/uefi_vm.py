#!/usr/bin/env python3
"""The virtual UEFI machine for KESPA.EFI: QEMU (TCG) with Debian's OVMF firmware and its
UEFI shell, a FAT disk that holds KESPA.EFI and a startup.nsh, QEMU's own events read over
QMP. KESPA.EFI only ever runs inside the guest; nothing here touches a watchdog of this
machine.
"""

import json
import os
import re
import select
import shutil
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "vm"))
import kespa_vm  # noqa: E402  (QMP and the screen model of the Linux guest)

firmware_candidates = ["/usr/share/ovmf/OVMF.fd", "/usr/share/qemu/OVMF.fd"]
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
        kespa_vm.fail("no mkfs.fat: install dosfstools")
    return found


def make_disk(directory, program, script_lines, extra_files=None):
    """A FAT image with KESPA.EFI, startup.nsh (echo off, lines ended by CR LF) and
    extra_files ({name on the disk: path})."""
    script = os.path.join(directory, "startup.nsh")
    with open(script, "wb") as target:
        target.write("".join(line + "\r\n" for line in ["@echo -off"] + script_lines)
                     .encode("ascii"))
    disk = os.path.join(directory, "disk.img")
    kespa_vm.run([make_fat(), "-C", disk, "4096"], stdout=subprocess.DEVNULL)
    kespa_vm.run(["mcopy", "-i", disk, program, "::/KESPA.EFI"])
    kespa_vm.run(["mcopy", "-i", disk, script, "::/startup.nsh"])
    for name, path in (extra_files or {}).items():
        if "/" in name:
            kespa_vm.run(["mmd", "-D", "s", "-i", disk,
                          *["::/" + name.rsplit("/", depth)[0] for depth in
                            range(name.count("/"), 0, -1)]])
        kespa_vm.run(["mcopy", "-i", disk, path, "::/" + name])
    return disk


def boot(program, script_lines, time_limit=90, quit_when=None, on_serial=None,
         extra_files=None):
    """Boots the firmware once; the shell runs script_lines from FS0:. A reset of the
    platform ends QEMU (-no-reboot), as does "reset -s", or quit_when(serial) turning true.
    Returns the serial bytes with the host time of each read, the QMP events and QEMU's
    exit status."""
    path = firmware()
    if path is None:
        kespa_vm.fail("no OVMF firmware: install ovmf")
    control = tempfile.mkdtemp(prefix="kespa-uefi-")
    qmp_path = os.path.join(control, "qmp")
    disk = make_disk(control, program, script_lines, extra_files)
    command = ["timeout", "--kill-after=5", str(time_limit),
               "qemu-system-x86_64", "-accel", "tcg", "-machine", "q35", "-m", "256",
               "-nodefaults", "-no-user-config", "-no-reboot", "-display", "none",
               "-serial", "stdio", "-monitor", "none", "-bios", path,
               "-drive", "file=%s,format=raw,if=virtio" % disk,
               "-chardev", "socket,id=qmp,path=%s,server=on,wait=off" % qmp_path,
               "-mon", "chardev=qmp,mode=control", "-S"]
    process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    serial = bytearray()
    reads = []    # (offset after the read, host time)
    events = []   # QMP event objects, each with "received": host time
    countdown_skipped = False
    quitting = False
    try:
        connection = kespa_vm.connect_qmp(qmp_path, process)
        kespa_vm.qmp_send(connection, "qmp_capabilities")
        kespa_vm.qmp_send(connection, "cont")
        pending = b""
        streams = [process.stdout, connection]
        while process.stdout in streams:
            ready, _, _ = select.select(streams, [], [], 1.0)
            for stream in ready:
                if stream is connection:
                    try:
                        data = connection.recv(65536)
                    except ConnectionResetError:  # QEMU gone after a quit
                        data = b""
                    if not data:
                        streams.remove(connection)
                        continue
                    pending += data
                    while b"\n" in pending:
                        line, pending = pending.split(b"\n", 1)
                        message = json.loads(line) if line.strip() else {}
                        if "event" in message:
                            message["received"] = time.time()
                            events.append(message)
                    continue
                data = os.read(process.stdout.fileno(), 65536)
                if not data:
                    streams.remove(process.stdout)
                    continue
                serial += data
                reads.append((len(serial), time.time()))
                if on_serial:
                    on_serial(data)
                # Any key skips the shell's 5 s wait before startup.nsh.
                if not countdown_skipped and b"startup.nsh" in serial:
                    process.stdin.write(b" ")
                    process.stdin.flush()
                    countdown_skipped = True
                if quit_when and not quitting and quit_when(bytes(serial)):
                    kespa_vm.qmp_send(connection, "quit")
                    quitting = True
        status = process.wait()
    finally:
        if process.poll() is None:
            # timeout passes SIGTERM on to QEMU; SIGKILL would leave QEMU behind.
            process.terminate()
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        shutil.rmtree(control, ignore_errors=True)
    return {"serial": bytes(serial), "reads": reads, "events": events, "status": status}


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
    """The lines as the screen shows them, from raw serial bytes (see kespa_vm)."""
    text = plain(data).replace(b"\r\n", b"\n").decode("latin-1")
    return kespa_vm.screen_lines(text)


def line_arrival(result, text):
    """The host time at which the serial line that starts with text had fully arrived."""
    serial = result["serial"]
    position = serial.find(text.encode())
    end = serial.find(b"\n", position) if position >= 0 else -1
    if end < 0:
        return None
    for offset, moment in result["reads"]:
        if offset > end:
            return moment
    return None


def shutdowns(result):
    """The reasons of QMP's SHUTDOWN events: "guest-reset" for a platform reset (the
    firmware's watchdog), "guest-shutdown" for the shell's reset -s, "host-qmp-quit"."""
    return [event.get("data", {}).get("reason") for event in result["events"]
            if event.get("event") == "SHUTDOWN"]


def shutdown_time(result):
    for event in result["events"]:
        if event.get("event") == "SHUTDOWN":
            return kespa_vm.event_time(event)
    return None
