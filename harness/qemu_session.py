"""One QEMU run (TCG) read as it goes, shared by the Linux guest (kespa_vm.py) and the UEFI
guest (uefi_vm.py): the serial console with the host time of each read, QEMU's
own events over QMP, and the screen those bytes make.
"""

import json
import os
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import time


def fail(message):
    sys.exit("kespa-vm: " + message)


def run(command, **options):
    result = subprocess.run(command, **options)
    if result.returncode != 0:
        fail("failed (status %d): %s" % (result.returncode, " ".join(command)))
    return result


def qmp_send(connection, command, arguments=None):
    message = {"execute": command}
    if arguments:
        message["arguments"] = arguments
    connection.sendall((json.dumps(message) + "\r\n").encode())


def connect_qmp(path, process):
    deadline = time.time() + 30
    while time.time() < deadline:
        if process.poll() is not None:
            fail("QEMU ended before its control channel opened (status %d)" % process.returncode)
        try:
            connection = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            connection.connect(path)
            return connection
        except OSError:
            connection.close()
            time.sleep(0.05)
    fail("QEMU's control channel did not open")


def boot(machine_options, time_limit, on_read=None, keyboard=False, on_event=None,
         qemu="qemu-system-x86_64"):
    """Runs QEMU, bounded by timeout, with the serial console on its standard output and a
    QMP channel, started once the channel is open. machine_options: the guest's own QEMU
    options; keyboard: the console's input is a pipe (else nothing). on_read(data, serial,
    guest) is called after each console read with the bytes read, all bytes so far and a
    dict {"process", "connection"} through which it can type or send QMP commands;
    on_event(event, guest) is called likewise with each QMP event as it arrives; qemu: the
    QEMU program of the machine.
    Returns the serial bytes with the host time of each read ("reads": (offset after the
    read, host time)), the QMP events (each with "received": host time), QMP's other
    messages ("replies": the greeting and the commands' answers in order, each with
    "received") and QEMU's exit
    status."""
    control = tempfile.mkdtemp(prefix="kespa-vm-")
    qmp_path = os.path.join(control, "qmp")
    command = ["timeout", "--kill-after=5", str(time_limit),
               qemu, "-accel", "tcg", "-m", "256",
               "-display", "none", "-serial", "stdio", "-monitor", "none",
               "-chardev", "socket,id=qmp,path=%s,server=on,wait=off" % qmp_path,
               "-mon", "chardev=qmp,mode=control", "-S"] + list(machine_options)
    process = subprocess.Popen(command, stdout=subprocess.PIPE,
                               stdin=subprocess.PIPE if keyboard else subprocess.DEVNULL)
    result = {"serial": b"", "reads": [], "events": [], "replies": [], "status": None}
    try:
        connection = connect_qmp(qmp_path, process)
        qmp_send(connection, "qmp_capabilities")
        qmp_send(connection, "cont")
        read_until_end(process, connection, result, on_read, on_event)
        result["status"] = process.wait()
    finally:
        stop(process)
        shutil.rmtree(control, ignore_errors=True)
    return result


def read_until_end(process, connection, result, on_read, on_event=None):
    """Reads the console and the QMP events into result until the console closes."""
    serial = bytearray()
    pending = b""
    streams = [process.stdout, connection]
    guest = {"process": process, "connection": connection}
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
                        result["events"].append(message)
                        if on_event:
                            on_event(message, guest)
                    elif message:
                        message["received"] = time.time()
                        result["replies"].append(message)
                continue
            data = os.read(process.stdout.fileno(), 65536)
            if not data:
                streams.remove(process.stdout)
                continue
            serial += data
            result["reads"].append((len(serial), time.time()))
            if on_read:
                on_read(data, bytes(serial), guest)
    result["serial"] = bytes(serial)


def stop(process):
    if process.poll() is None:
        # timeout passes SIGTERM on to QEMU; SIGKILL would leave QEMU behind.
        process.terminate()
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def arrival(result, position):
    """The host time at which the serial byte at position had arrived, or None."""
    if position < 0:
        return None
    for offset, moment in result["reads"]:
        if offset > position:
            return moment
    return None


def line_arrival(result, text):
    """The host time at which the serial line that starts with text had fully arrived."""
    serial = result["serial"]
    position = serial.find(text.encode())
    return arrival(result, serial.find(b"\n", position) if position >= 0 else -1)


def event_time(event):
    stamp = event.get("timestamp", {})
    if "seconds" in stamp:
        return stamp["seconds"] + stamp.get("microseconds", 0) / 1e6
    return event["received"]


def screen_lines(text):
    """The lines as a terminal shows them: a carriage return goes back to the start of the
    line and what follows overwrites it. Each line comes with the count of its redraws."""
    lines = []
    for raw in text.split("\n"):
        cells = []
        column = 0
        for piece_number, piece in enumerate(raw.split("\r")):
            if piece_number > 0:
                column = 0
            for character in piece:
                if column < len(cells):
                    cells[column] = character
                else:
                    cells.append(character)
                column += 1
        lines.append(("".join(cells), raw.count("\r")))
    if lines and lines[-1] == ("", 0):
        lines.pop()
    return lines


def show(screen, result):
    """Prints the guest's screen (screen_lines) and QEMU's events, for the test's log."""
    print("The guest's screen:")
    for line, redraws in screen:
        print("  | " + line + ("   (redrawn %d times)" % redraws if redraws > 1 else ""))
    print("QEMU events: %s" % [(event["event"], event.get("data")) for event in
                               result["events"]])
