#!/usr/bin/env python3
"""The virtual test machine for kespa on Linux.

Builds a static kespa, fetches the distribution kernel (apt-get download, unpacked, never
installed), builds an initramfs of busybox, the watchdog modules, kespa and guest_init.sh,
and boots it under QEMU (TCG) with the emulated i6300esb watchdog, reading QEMU's own
events over QMP. kespa only ever runs inside the guest: nothing here runs it on this
machine or opens a watchdog device of this machine.
"""

import argparse
import fcntl
import json
import lzma
import os
import re
import select
import shutil
import socket
import stat
import struct
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
module_names = ["watchdog.ko", "i6300esb.ko"]


def fail(message):
    sys.exit("kespa-vm: " + message)


def cache_directory():
    base = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    return os.path.join(base, "kespa-vm")


def run(command, **options):
    result = subprocess.run(command, **options)
    if result.returncode != 0:
        fail("failed (status %d): %s" % (result.returncode, " ".join(command)))
    return result


# ---- the kernel -------------------------------------------------------------------------

def kernel_package_name():
    """The kernel package that linux-image-amd64 depends on, or None if apt knows none."""
    try:
        result = subprocess.run(["apt-cache", "depends", "linux-image-amd64"],
                                capture_output=True, text=True)
    except OSError:
        return None
    match = re.search(r"Depends:\s*(linux-image-\S+)", result.stdout)
    return match.group(1) if match else None


def extract_vmlinux(vmlinuz, destination):
    """The uncompressed kernel (ELF, booted through its PVH entry): boots faster than the
    compressed one, which decompresses itself slowly under TCG."""
    with open(vmlinuz, "rb") as source:
        data = source.read()
    start = data.find(b"\xfd7zXZ\x00")
    if start < 0:
        return False
    try:
        kernel = lzma.LZMADecompressor().decompress(data[start:])
    except lzma.LZMAError:
        return False
    if not kernel.startswith(b"\x7fELF"):
        return False
    with open(destination + ".part", "wb") as target:
        target.write(kernel)
    os.replace(destination + ".part", destination)
    return True


def unpack_kernel(deb, directory):
    unpacked = tempfile.mkdtemp(prefix="unpack-", dir=os.path.dirname(directory))
    try:
        run(["dpkg-deb", "-x", deb, unpacked])
        found = {}
        for root, _, files in os.walk(unpacked):
            for name in files:
                if name.startswith("vmlinuz-") and os.path.basename(root) == "boot":
                    found["vmlinuz"] = os.path.join(root, name)
                elif name in module_names and root.endswith("drivers/watchdog"):
                    found[name] = os.path.join(root, name)
        missing = [name for name in ["vmlinuz"] + module_names if name not in found]
        if missing:
            fail("the kernel package lacks " + ", ".join(missing))
        os.makedirs(directory, exist_ok=True)
        for name, path in found.items():
            shutil.copyfile(path, os.path.join(directory, name))
        extract_vmlinux(found["vmlinuz"], os.path.join(directory, "vmlinux"))
    finally:
        shutil.rmtree(unpacked, ignore_errors=True)


def ready_kernels(cache):
    return sorted(name for name in os.listdir(cache)
                  if os.path.exists(os.path.join(cache, name, "ready")))


def fetch_kernel(cache):
    """The directory of the unpacked kernel and modules, fetched once into the cache."""
    os.makedirs(cache, exist_ok=True)
    with open(os.path.join(cache, ".lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        package = kernel_package_name()
        if package is None and not ready_kernels(cache) and os.geteuid() == 0:
            run(["apt-get", "update", "-qq"])
            package = kernel_package_name()
        if package is None:
            ready = ready_kernels(cache)
            if not ready:
                fail("apt knows no linux-image-amd64: run apt-get update first")
            package = ready[-1]
        directory = os.path.join(cache, package)
        if os.path.exists(os.path.join(directory, "ready")):
            return directory
        debs = [name for name in os.listdir(cache)
                if name.startswith(package + "_") and name.endswith(".deb")]
        if not debs:
            print("kespa-vm: fetching %s" % package, flush=True)
            subprocess.run(["apt-get", "download", "-q", package], cwd=cache)
            debs = [name for name in os.listdir(cache)
                    if name.startswith(package + "_") and name.endswith(".deb")]
            if not debs:
                earlier = ready_kernels(cache)
                if not earlier:
                    fail("apt-get download %s failed" % package)
                print("kespa-vm: apt-get download failed, using the cached %s" % earlier[-1])
                return os.path.join(cache, earlier[-1])
        unpack_kernel(os.path.join(cache, sorted(debs)[-1]), directory)
        open(os.path.join(directory, "ready"), "w").close()
        return directory


def kernel_image(kernel_directory):
    vmlinux = os.path.join(kernel_directory, "vmlinux")
    if os.path.exists(vmlinux):
        return vmlinux
    return os.path.join(kernel_directory, "vmlinuz")


# ---- the program and the initramfs -----------------------------------------------------

def build_static_kespa(source, build, generator):
    configure = ["cmake", "-S", source, "-B", build, "-DKESPA_STATIC=ON", "-DKESPA_TESTS=OFF",
                 "-DKESPA_DOS=OFF", "-DKESPA_SANITIZE=OFF", "-DCMAKE_BUILD_TYPE=Release"]
    if generator and not os.path.exists(os.path.join(build, "CMakeCache.txt")):
        configure += ["-G", generator]
    run(configure, stdout=subprocess.DEVNULL)
    run(["cmake", "--build", build, "--target", "kespa"], stdout=subprocess.DEVNULL)
    program = os.path.join(build, "kespa")
    if not is_static_executable(program):
        fail("%s is not statically linked" % program)
    return program


def is_static_executable(path):
    """A 64-bit ELF file without a program interpreter (PT_INTERP)."""
    with open(path, "rb") as source:
        header = source.read(64)
        if len(header) < 64 or header[:5] != b"\x7fELF\x02":
            return False
        program_headers, = struct.unpack_from("<Q", header, 32)
        entry_size, count = struct.unpack_from("<HH", header, 54)
        source.seek(program_headers)
        table = source.read(entry_size * count)
    return all(struct.unpack_from("<I", table, i * entry_size)[0] != 3 for i in range(count))


def find_busybox():
    for path in ["/bin/busybox", "/usr/bin/busybox"]:
        if os.path.exists(path) and is_static_executable(path):
            return path
    fail("no static busybox: install busybox-static")


def cpio_entry(name, mode, data=b"", inode=1):
    header = "070701" + "".join("%08X" % value for value in [
        inode, mode, 0, 0, 1, 0, len(data), 0, 0, 0, 0, len(name) + 1, 0])
    entry = header.encode() + name.encode() + b"\0"
    entry += b"\0" * (-len(entry) % 4)
    entry += data + b"\0" * (-len(data) % 4)
    return entry


def build_initramfs(kespa, kernel_directory, busybox, destination):
    """A newc archive: /init, /bin/busybox with its applets, /bin/kespa and the modules."""
    applets = subprocess.run([busybox, "--list"], capture_output=True, text=True).stdout.split()
    entries = []

    def add_file(name, path, mode):
        with open(path, "rb") as source:
            entries.append(cpio_entry(name, stat.S_IFREG | mode, source.read(), len(entries) + 1))

    for directory in ["bin", "dev", "proc", "sys", "lib", "lib/modules", "tmp"]:
        entries.append(cpio_entry(directory, stat.S_IFDIR | 0o755, inode=len(entries) + 1))
    add_file("init", os.path.join(here, "guest_init.sh"), 0o755)
    add_file("bin/busybox", busybox, 0o755)
    add_file("bin/kespa", kespa, 0o755)
    for name in module_names:
        add_file("lib/modules/" + name, os.path.join(kernel_directory, name), 0o644)
    for applet in applets:
        if applet not in ("busybox", "kespa") and "/" not in applet:
            entries.append(cpio_entry("bin/" + applet, stat.S_IFLNK | 0o777, b"busybox",
                                      len(entries) + 1))
    entries.append(cpio_entry("TRAILER!!!", 0))
    with open(destination + ".part", "wb") as target:
        target.write(b"".join(entries))
    os.replace(destination + ".part", destination)


def prepare(source, work, generator):
    """Builds everything a boot needs into work; returns the kernel image and initramfs."""
    os.makedirs(work, exist_ok=True)
    kespa = build_static_kespa(source, os.path.join(work, "build-static"), generator)
    kernel_directory = fetch_kernel(cache_directory())
    initramfs = os.path.join(work, "initramfs.cpio")
    build_initramfs(kespa, kernel_directory, find_busybox(), initramfs)
    with open(os.path.join(work, "guest.json"), "w") as target:
        json.dump({"kernel": kernel_image(kernel_directory), "initramfs": initramfs}, target)
    return kernel_image(kernel_directory), initramfs


# ---- one boot ---------------------------------------------------------------------------

def qmp_send(connection, command):
    connection.sendall((json.dumps({"execute": command}) + "\r\n").encode())


def boot(guest, delay, watchdog_device=True, holder=False, heartbeat=30, grace=0,
         time_limit=120, on_serial=None, extra_append="", extra_arguments=()):
    """Boots the guest once. Returns the serial bytes with the host time of each read, the
    QMP events, and QEMU's exit status."""
    with open(guest) as source:
        images = json.load(source)
    append = ("console=ttyS0 quiet loglevel=1 panic=-1 kespa.delay=%s kespa.holder=%s "
              "kespa.heartbeat=%d kespa.grace=%d"
              % (delay, "yes" if holder else "no", heartbeat, grace))
    if extra_append:
        append += " " + extra_append
    control = tempfile.mkdtemp(prefix="kespa-vm-")
    qmp_path = os.path.join(control, "qmp")
    command = ["timeout", "--kill-after=5", str(time_limit),
               "qemu-system-x86_64", "-accel", "tcg", "-m", "256", "-no-reboot",
               "-display", "none", "-serial", "stdio", "-monitor", "none", "-nic", "none",
               "-kernel", images["kernel"], "-initrd", images["initramfs"],
               "-append", append, "-action", "watchdog=reset",
               "-chardev", "socket,id=qmp,path=%s,server=on,wait=off" % qmp_path,
               "-mon", "chardev=qmp,mode=control", "-S"]
    if watchdog_device:
        command += ["-device", "i6300esb"]
    command += list(extra_arguments)
    process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE)
    serial = bytearray()
    reads = []    # (offset after the read, host time)
    events = []   # QMP event objects, each with "received": host time
    try:
        connection = connect_qmp(qmp_path, process)
        qmp_send(connection, "qmp_capabilities")
        qmp_send(connection, "cont")
        pending = b""
        streams = [process.stdout, connection]
        while process.stdout in streams:
            ready, _, _ = select.select(streams, [], [], 1.0)
            for stream in ready:
                if stream is connection:
                    data = connection.recv(65536)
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
                else:
                    data = os.read(process.stdout.fileno(), 65536)
                    if not data:
                        streams.remove(process.stdout)
                        continue
                    serial += data
                    reads.append((len(serial), time.time()))
                    if on_serial:
                        on_serial(data)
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


# ---- reading the guest's console --------------------------------------------------------

def normalise(serial):
    """The serial console sends "\\r\\r\\n" for a program's "\\r\\n": back to one "\\n"."""
    return serial.replace(b"\r\r\n", b"\n").replace(b"\r\n", b"\n").decode("latin-1")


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


def reports(text):
    """The harness lines of guest_init.sh, "kespa-vm: ..." without the prefix."""
    return [line.split("kespa-vm: ", 1)[1].strip()
            for line in text.replace("\r", "\n").split("\n") if "kespa-vm: " in line]


def start_line_time(result):
    """The host time at which the start-time line had fully arrived, or None."""
    serial = result["serial"]
    position = serial.find(b"Start Time   ")
    if position < 0:
        return None
    end = serial.find(b"\n", position)
    if end < 0:
        return None
    for offset, moment in result["reads"]:
        if offset > end:
            return moment
    return None


def watchdog_events(result):
    return [event for event in result["events"] if event.get("event") == "WATCHDOG"]


def event_time(event):
    stamp = event.get("timestamp", {})
    if "seconds" in stamp:
        return stamp["seconds"] + stamp.get("microseconds", 0) / 1e6
    return event["received"]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--source", required=True, help="the kespa source tree")
    parser.add_argument("--work", required=True, help="where to build the guest")
    parser.add_argument("--generator", default="", help="CMake generator of the static build")
    options = parser.parse_args()
    kernel, initramfs = prepare(options.source, options.work, options.generator)
    print("kespa-vm: kernel %s, initramfs %s" % (kernel, initramfs))


if __name__ == "__main__":
    main()
