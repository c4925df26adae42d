"""A real DOS machine for KESPA.COM: FreeDOS booted from a copy of its boot floppy on
QEMU's PC (qemu-system-i386, TCG), with QEMU's ISA watchdog card (ib700), which really
resets the machine, COM1 to the host as it comes, QMP for QEMU's events, the screen
(pmemsave) and keystrokes (send-key), and an optional IDE disk (FAT16) as C:.

Imported by path: a script puts this folder on sys.path first.
"""

import json
import os
import select
import shutil
import socket
import struct
import subprocess
import tempfile
import time
from pathlib import Path

from qemu_session import connect_qmp, event_time, qmp_send, stop  # noqa: F401

# What the test's skip says, and the exit status CTest takes for a skip (SKIP_RETURN_CODE).
SKIP_STATUS = 77
# A FreeDOS batch file's lines end in CR LF; the stock AUTOEXEC.BAT ends in CLS: the tests
# put their own.
LINE_END = "\r\n"


def prepare_floppy(source, image, files, autoexec):
    """A writable copy of the boot floppy source at image, with files ({DOS name: host path
    or bytes}) and AUTOEXEC.BAT made of the lines autoexec."""
    shutil.copyfile(source, image)
    os.chmod(image, 0o644)
    batch = (LINE_END.join(autoexec) + LINE_END).encode("latin-1")
    put_files(image, dict(files, **{"AUTOEXEC.BAT": batch}))


def put_files(image, files, offset=None):
    """Copies files ({DOS name: host path or bytes}) onto a FAT image with mtools; offset:
    the partition's start in bytes on a partitioned disk."""
    target = image if offset is None else f"{image}@@{offset}"
    with tempfile.TemporaryDirectory(prefix="kespa-freedos-") as scratch:
        for name, content in files.items():
            path = content
            if isinstance(content, bytes):
                path = os.path.join(scratch, name.replace("\\", "_"))
                Path(path).write_bytes(content)
            subprocess.run(["mcopy", "-o", "-i", target, str(path), "::" + name], check=True,
                           stdout=subprocess.DEVNULL, env=dict(os.environ, MTOOLS_NO_VFAT="1"))


def read_file(image, name, offset=None):
    """The bytes of a file on a FAT image, or None when it is not there."""
    target = image if offset is None else f"{image}@@{offset}"
    result = subprocess.run(["mtype", "-i", target, "::" + name], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL)
    return result.stdout if result.returncode == 0 else None


# The hard disk: 64 cylinders of 16 heads and 63 sectors (31.5 MiB), one FAT16 partition
# (type 06h) from the second head to the end, its CHS fields true to that geometry.
HEADS = 16
SECTORS_PER_TRACK = 63
DISK_SECTORS = 64 * HEADS * SECTORS_PER_TRACK
PARTITION_START = SECTORS_PER_TRACK


def chs(sector):
    """The three CHS bytes of a partition entry for an LBA sector."""
    cylinder, rest = divmod(sector, HEADS * SECTORS_PER_TRACK)
    head, index = divmod(rest, SECTORS_PER_TRACK)
    return bytes([head, (index + 1) | (cylinder >> 8) << 6, cylinder & 0xFF])


def make_hard_disk(image):
    """A raw disk image with one FAT16 partition, formatted; returns the partition's offset
    in bytes for mtools."""
    sectors = DISK_SECTORS - PARTITION_START
    with open(image, "wb") as disk:
        disk.truncate(DISK_SECTORS * 512)
        entry = struct.pack("<B3sB3sII", 0x80, chs(PARTITION_START), 0x06,
                            chs(DISK_SECTORS - 1), PARTITION_START, sectors)
        disk.seek(446)
        disk.write(entry)
        disk.seek(510)
        disk.write(b"\x55\xaa")
    subprocess.run(["mkfs.fat", "-F", "16", "-n", "KESPADISK", "--offset", str(PARTITION_START),
                    "-h", str(PARTITION_START), "-g", f"{HEADS}/{SECTORS_PER_TRACK}",
                    str(image), str(sectors // 2)], check=True, stdout=subprocess.DEVNULL)
    return PARTITION_START * 512


class Machine:
    """One boot (and the boots after its resets): the serial bytes with the host time of each
    read, QMP's events and answers, and what the case's step asked of it."""

    def __init__(self, process, connection):
        self.process = process
        self.connection = connection
        self.serial = bytearray()
        self.reads = []
        self.events = []
        self.replies = []
        self.started = time.time()

    def send(self, command, arguments=None):
        qmp_send(self.connection, command, arguments)

    def key(self, *keys):
        """Presses the keys together (QMP send-key qcodes: "ctrl", "c", "ret", "pause")."""
        self.send("send-key", {"keys": [{"type": "qcode", "data": key} for key in keys]})

    def screen(self, path):
        """Asks QEMU to write the text screen (B800:0000, 4000 bytes) into path."""
        self.send("pmemsave", {"val": 0xB8000, "size": 4000, "filename": str(path)})

    def quit(self):
        self.send("quit")

    def arrival(self, position):
        """The host time at which the serial byte at position had arrived, or None."""
        for offset, moment in self.reads:
            if offset > position:
                return moment
        return None

    def line_arrival(self, text, start=0):
        """The host time at which the first serial line holding text (from start on) had
        fully arrived, or None."""
        position = self.serial.find(text.encode() if isinstance(text, str) else text, start)
        if position < 0:
            return None
        end = self.serial.find(b"\n", position)
        return self.arrival(end) if end >= 0 else None

    def events_named(self, name):
        return [event for event in self.events if event["event"] == name]

    def qemu_cpu_seconds(self):
        """The processor time QEMU has used so far (user and system), from /proc: QEMU is
        the child of timeout."""
        ticks = os.sysconf("SC_CLK_TCK")
        total = 0
        children = Path(f"/proc/{self.process.pid}/task/{self.process.pid}/children")
        for pid in children.read_text().split():
            fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])
        return total / ticks


def machine_options(floppy, reboot=True, disk=None, rtc=None, read_only=False):
    """QEMU's options for a boot from floppy; rtc: the clock's start ("2027-01-02T23:59:52"),
    read_only: the floppy write-protected, as its tab makes it."""
    drive = f"file={floppy},if=floppy,format=raw" + (",readonly=on" if read_only else "")
    options = ["-m", "32", "-boot", "a", "-drive", drive,
               "-device", "ib700", "-watchdog-action", "reset"]
    if rtc is not None:
        options += ["-rtc", f"base={rtc}"]
    if disk is not None:
        options += ["-drive", f"file={disk},if=ide,format=raw,id=disk"]
    if not reboot:
        options.append("-no-reboot")
    return options


def boot(options, time_limit, step=None):
    """Runs qemu-system-i386 with options, bounded by timeout, until it ends (a quit, a
    reset under -no-reboot, or the limit). step(machine) is called after every read of the
    serial line or QMP and at least every 50 ms: the case's script. Returns the Machine and
    QEMU's exit status."""
    control = tempfile.mkdtemp(prefix="kespa-freedos-")
    qmp_path = os.path.join(control, "qmp")
    command = ["timeout", "--kill-after=5", str(time_limit), "qemu-system-i386",
               "-accel", "tcg", "-display", "none", "-serial", "stdio", "-monitor", "none",
               "-chardev", f"socket,id=qmp,path={qmp_path},server=on,wait=off",
               "-mon", "chardev=qmp,mode=control", "-S"] + list(options)
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
    try:
        connection = connect_qmp(qmp_path, process)
        machine = Machine(process, connection)
        machine.send("qmp_capabilities")
        machine.send("cont")
        run_until_end(machine, step)
        status = process.wait()
    finally:
        stop(process)
        shutil.rmtree(control, ignore_errors=True)
    return machine, status


def run_until_end(machine, step):
    pending = b""
    streams = [machine.process.stdout, machine.connection]
    while machine.process.stdout in streams:
        ready, _, _ = select.select(streams, [], [], 0.05)
        for stream in ready:
            if stream is machine.connection:
                try:
                    data = machine.connection.recv(65536)
                except (ConnectionResetError, socket.error):
                    data = b""
                if not data:
                    streams.remove(machine.connection)
                    continue
                pending += data
                while b"\n" in pending:
                    line, pending = pending.split(b"\n", 1)
                    message = json.loads(line) if line.strip() else {}
                    message["received"] = time.time()
                    if "event" in message:
                        machine.events.append(message)
                    elif len(message) > 1:
                        machine.replies.append(message)
                continue
            data = os.read(machine.process.stdout.fileno(), 65536)
            if not data:
                streams.remove(machine.process.stdout)
                continue
            machine.serial += data
            machine.reads.append((len(machine.serial), time.time()))
        if step is not None and machine.connection in streams:
            try:
                step(machine)
            except (BrokenPipeError, ConnectionResetError):
                streams.remove(machine.connection)
