#!/usr/bin/env python3
"""The virtual test machine for kespa on Linux.

Builds a static kespa, fetches the distribution kernel (apt-get download, unpacked, never
installed), builds an initramfs of busybox, the watchdog modules, kespa and guest_init.sh,
and boots it under QEMU (TCG) with an emulated watchdog, reading QEMU's own
events over QMP. Each boot names its watchdog driver (the QEMU device, the modules to load
and their parameters). The machine is a PC (x86_64) or a 64-bit ARM board (aarch64, QEMU's
virt machine; kespa cross-built). kespa only ever runs inside the guest: nothing here runs
it on this machine or opens a watchdog device of this machine.
"""

import argparse
import fcntl
import json
import lzma
import os
import re
import shutil
import stat
import struct
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
from qemu_session import (event_time, fail, line_arrival, run,  # noqa: E402,F401
                          screen_lines)
import qemu_session  # noqa: E402
from checks import check, report  # noqa: E402
# Every watchdog module of the PC's initramfs; a boot loads those its driver names.
module_names = ["watchdog.ko", "i6300esb.ko", "ib700wdt.ko", "softdog.ko"]
# The modules of the chipset's TCO watchdog and of the BMC's, from elsewhere in the kernel
# package (drivers/mfd, drivers/char/ipmi), unpacked into the work folder.
chipset_modules = ["iTCO_vendor_support", "intel_pmc_bxt", "lpc_ich", "iTCO_wdt"]
bmc_modules = ["ipmi_msghandler", "ipmi_si", "ipmi_watchdog"]
# A virtio disk (drivers/virtio, drivers/block) and the file systems of a disk that keeps
# what a run wrote across its restart (fs/, lib/, crypto/), in the order of loading.
disk_modules = ["virtio_ring", "virtio", "virtio_pci_legacy_dev", "virtio_pci_modern_dev",
                "virtio_pci", "virtio_blk"]
filesystem_modules = {"ext4": ["crc16", "mbcache", "jbd2", "crc32c_generic", "ext4"],
                      "vfat": ["fat", "vfat", "nls_cp437", "nls_ascii"]}

# The machines: QEMU's program and machine options, the serial console, the Debian
# architecture of the kernel and busybox packages, the watchdog modules the kernel ships
# (arm64's has its watchdog core built in, and no ib700), the virtio disk's modules where
# they differ from the PC's, the CMake options of the cross build, and whether a byte of
# CMOS survives a reset (else a boot counts its number on a small disk of its own).
machines = {
    "x86_64": {"qemu": "qemu-system-x86_64", "options": [], "console": "ttyS0",
               "architecture": "amd64", "modules": module_names, "disk_modules": disk_modules,
               "cmake": [], "cmos": True},
    "aarch64": {"qemu": "qemu-system-aarch64",
                "options": ["-machine", "virt", "-cpu", "cortex-a57"], "console": "ttyAMA0",
                "architecture": "arm64", "modules": ["i6300esb.ko", "softdog.ko"],
                "disk_modules": ["virtio_pci_legacy_dev", "virtio_pci_modern_dev",
                                 "virtio_pci", "virtio_blk"],
                "cmake": ["--toolchain", os.path.join(here, "..", "cmake",
                                                      "aarch64-linux-gnu.cmake")],
                "cmos": False},
}
# The serial number of the disk that counts the boots where there is no CMOS.
boot_count_serial = "kespa-boot"

# The watchdog drivers a boot can use: the QEMU device (None: a kernel-only watchdog), the
# modules in the order of loading (busybox insmod resolves nothing), the parameter that
# sets the timeout the open starts, and what else the machine needs ("machine": QEMU
# options; "wait": the device node comes only some time after the modules).
drivers = {
    "i6300esb": {"device": "i6300esb", "modules": ["watchdog", "i6300esb"],
                 "timeout_parameter": "heartbeat"},
    "ib700": {"device": "ib700", "modules": ["ib700wdt"], "timeout_parameter": "timeout"},
    "softdog": {"device": None, "modules": ["watchdog", "softdog"],
                "timeout_parameter": "soft_margin"},
    # The ICH9 TCO of QEMU's Q35 machine, with the chipset's NO_REBOOT strap off (it
    # resets) or on (a firmware that disabled the reset: nothing restarts the machine).
    "itco": {"device": None, "modules": ["watchdog"] + chipset_modules,
             "timeout_parameter": "heartbeat",
             "machine": ["-machine", "q35", "-global", "ICH9-LPC.noreboot=false"]},
    "itco_noreboot": {"device": None, "modules": ["watchdog"] + chipset_modules,
                      "timeout_parameter": "heartbeat",
                      "machine": ["-machine", "q35", "-global", "ICH9-LPC.noreboot=true"]},
    # A server's BMC, QEMU's simulated one behind a KCS interface: a legacy misc device,
    # /dev/watchdog only, no sysfs folder.
    "ipmi": {"device": None, "modules": bmc_modules, "timeout_parameter": "timeout",
             "wait": True,
             "machine": ["-device", "ipmi-bmc-sim,id=bmc0",
                         "-device", "isa-ipmi-kcs,bmc=bmc0"]},
}


def cache_directory():
    base = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    return os.path.join(base, "kespa-vm")


# ---- the kernel -------------------------------------------------------------------------

def foreign(machine):
    """The ":arm64" an apt package name takes for a machine of another architecture."""
    architecture = machines[machine]["architecture"]
    native = subprocess.run(["dpkg", "--print-architecture"], capture_output=True,
                            text=True).stdout.strip()
    return "" if architecture == native else ":" + architecture


def kernel_package_name(machine="x86_64"):
    """The kernel package that linux-image-ARCH depends on, or None if apt knows none."""
    meta = "linux-image-%s%s" % (machines[machine]["architecture"], foreign(machine))
    try:
        result = subprocess.run(["apt-cache", "depends", meta], capture_output=True, text=True)
    except OSError:
        return None
    match = re.search(r"Depends:\s*(linux-image-[^\s:]+)", result.stdout)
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


def unpack_kernel(deb, directory, machine="x86_64"):
    unpacked = tempfile.mkdtemp(prefix="unpack-", dir=os.path.dirname(directory))
    names = machines[machine]["modules"]
    try:
        run(["dpkg-deb", "-x", deb, unpacked])
        found = {}
        for root, _, files in os.walk(unpacked):
            for name in files:
                if name.startswith("vmlinuz-") and os.path.basename(root) == "boot":
                    found["vmlinuz"] = os.path.join(root, name)
                elif name in names and root.endswith("drivers/watchdog"):
                    found[name] = os.path.join(root, name)
                elif name == "modules.builtin" and not machines[machine]["cmos"]:
                    # What the guest need not load (guest_lib.sh's load_modules).
                    found[name] = os.path.join(root, name)
        missing = [name for name in ["vmlinuz"] + names if name not in found]
        if missing:
            fail("the kernel package lacks " + ", ".join(missing))
        os.makedirs(directory, exist_ok=True)
        # Other runs may be booting from this directory: every file is replaced whole.
        for name, path in found.items():
            target = os.path.join(directory, name)
            shutil.copyfile(path, target + ".part")
            os.replace(target + ".part", target)
        extract_vmlinux(found["vmlinuz"], os.path.join(directory, "vmlinux"))
    finally:
        shutil.rmtree(unpacked, ignore_errors=True)


def kernel_ready(directory, machine="x86_64"):
    """Unpacked, with every module the initramfs needs (a cache from an older list of
    modules is unpacked again)."""
    return os.path.exists(os.path.join(directory, "ready")) and all(
        os.path.exists(os.path.join(directory, name)) for name in machines[machine]["modules"])


def ready_kernels(cache, machine="x86_64"):
    """The machine's kernels unpacked in the cache (named linux-image-VERSION-ARCH)."""
    suffix = "-" + machines[machine]["architecture"]
    return sorted(name for name in os.listdir(cache) if name.endswith(suffix) and
                  kernel_ready(os.path.join(cache, name), machine))


def fetch_kernel(cache, machine="x86_64"):
    """The directory of the unpacked kernel and modules, fetched once into the cache."""
    os.makedirs(cache, exist_ok=True)
    with open(os.path.join(cache, ".lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        package = kernel_package_name(machine)
        if package is None and not ready_kernels(cache, machine) and os.geteuid() == 0:
            run(["apt-get", "update", "-qq"])
            package = kernel_package_name(machine)
        if package is None:
            ready = ready_kernels(cache, machine)
            if not ready:
                architecture = machines[machine]["architecture"]
                fail("apt knows no linux-image-%s%s: run apt-get update first%s" % (
                    architecture, foreign(machine), " (after dpkg --add-architecture %s)"
                    % architecture if foreign(machine) else ""))
            package = ready[-1]
        directory = os.path.join(cache, package)
        if kernel_ready(directory, machine):
            return directory
        deb = download(cache, package, machine)
        if deb is None:
            earlier = ready_kernels(cache, machine)
            if not earlier:
                fail("apt-get download %s failed" % package)
            print("kespa-vm: apt-get download failed, using the cached %s" % earlier[-1])
            return os.path.join(cache, earlier[-1])
        unpack_kernel(deb, directory, machine)
        open(os.path.join(directory, "ready"), "w").close()
        return directory


def download(cache, package, machine):
    """The package's .deb for the machine's architecture in the cache, fetched there with
    apt-get download once (never installed); None when it cannot be had."""
    def cached():
        return sorted(name for name in os.listdir(cache) if name.startswith(package + "_")
                      and name.endswith("_%s.deb" % machines[machine]["architecture"]))
    if not cached():
        print("kespa-vm: fetching %s" % package, flush=True)
        subprocess.run(["apt-get", "download", "-q", package + foreign(machine)], cwd=cache)
    return os.path.join(cache, cached()[-1]) if cached() else None


def extract_modules(kernel_directory, destination, names):
    """The modules named (without .ko), unpacked from the cached kernel package into
    destination once."""
    os.makedirs(destination, exist_ok=True)
    if all(os.path.exists(os.path.join(destination, name + ".ko")) for name in names):
        return
    cache = os.path.dirname(kernel_directory)
    package = os.path.basename(kernel_directory)
    debs = sorted(name for name in os.listdir(cache)
                  if name.startswith(package + "_") and name.endswith(".deb"))
    if not debs:
        fail("no package of %s in %s" % (package, cache))
    unpacked = tempfile.mkdtemp(prefix="modules-", dir=destination)
    try:
        run(["dpkg-deb", "-x", os.path.join(cache, debs[-1]), unpacked])
        found = {}
        for root, _, files in os.walk(unpacked):
            for name in files:
                if name.endswith(".ko") and name[:-3] in names:
                    found[name[:-3]] = os.path.join(root, name)
        missing = [name for name in names if name not in found]
        if missing:
            fail("the kernel package lacks " + ", ".join(missing))
        for name, path in found.items():
            os.replace(path, os.path.join(destination, name + ".ko"))
    finally:
        shutil.rmtree(unpacked, ignore_errors=True)


def kernel_image(kernel_directory):
    vmlinux = os.path.join(kernel_directory, "vmlinux")
    if os.path.exists(vmlinux):
        return vmlinux
    return os.path.join(kernel_directory, "vmlinuz")


# ---- the program and the initramfs -----------------------------------------------------

def build_static_kespa(source, build, generator, options=()):
    """kespa linked statically in the folder build, configured with options as well; every
    option is there at the first configure, where the libraries are found and kept."""
    configure = ["cmake", "-S", source, "-B", build, "-DKESPA_STATIC=ON", "-DKESPA_TESTS=OFF",
                 "-DKESPA_DOS=OFF", "-DKESPA_SANITIZE=OFF", "-DCMAKE_BUILD_TYPE=Release"] + \
        list(options)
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


def find_busybox(machine="x86_64"):
    """This machine's static busybox, or for another architecture's guest the one of
    busybox-static:ARCH, fetched into the cache and unpacked there (never installed)."""
    if machines[machine]["cmos"]:
        for path in ["/bin/busybox", "/usr/bin/busybox"]:
            if os.path.exists(path) and is_static_executable(path):
                return path
        fail("no static busybox: install busybox-static")
    cache = cache_directory()
    os.makedirs(cache, exist_ok=True)
    with open(os.path.join(cache, ".lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        deb = download(cache, "busybox-static", machine)
        if deb is None:
            fail("apt-get download busybox-static%s failed" % foreign(machine))
        path = deb[:-len(".deb")] + ".busybox"
        if not os.path.exists(path):
            unpacked = tempfile.mkdtemp(prefix="busybox-", dir=cache)
            try:
                run(["dpkg-deb", "-x", deb, unpacked])
                os.replace(os.path.join(unpacked, "bin", "busybox"), path)
            finally:
                shutil.rmtree(unpacked, ignore_errors=True)
    if not is_static_executable(path):
        fail("%s is no static busybox" % path)
    return path


def busybox_applets(busybox):
    """The applets busybox names; none when it cannot run here (another architecture's):
    then the initramfs links /bin/sh alone and guest_lib.sh links the others in the guest."""
    try:
        listed = subprocess.run([busybox, "--list"], capture_output=True, text=True)
    except OSError:
        return ["sh"]
    return listed.stdout.split()


def cpio_entry(name, mode, data=b"", inode=1):
    header = "070701" + "".join("%08X" % value for value in [
        inode, mode, 0, 0, 1, 0, len(data), 0, 0, 0, 0, len(name) + 1, 0])
    entry = header.encode() + name.encode() + b"\0"
    entry += b"\0" * (-len(entry) % 4)
    entry += data + b"\0" * (-len(data) % 4)
    return entry


def build_initramfs(files, busybox, destination):
    """A newc archive: its folders, /bin/busybox with its applets, the inits' shared
    /lib/guest_lib.sh and files, a list of (name in the archive, host path, mode); the
    first is /init."""
    applets = busybox_applets(busybox)
    files = [files[0], ("bin/busybox", busybox, 0o755),
             ("lib/guest_lib.sh", os.path.join(here, "guest_lib.sh"), 0o644)] + list(files[1:])
    entries = []
    for directory in ["bin", "dev", "proc", "sys", "lib", "lib/modules", "tmp"]:
        entries.append(cpio_entry(directory, stat.S_IFDIR | 0o755, inode=len(entries) + 1))
    for name, path, mode in files:
        with open(path, "rb") as source:
            entries.append(cpio_entry(name, stat.S_IFREG | mode, source.read(), len(entries) + 1))
    for applet in applets:
        if "bin/" + applet not in [name for name, _, _ in files] and "/" not in applet:
            entries.append(cpio_entry("bin/" + applet, stat.S_IFLNK | 0o777, b"busybox",
                                      len(entries) + 1))
    entries.append(cpio_entry("TRAILER!!!", 0))
    with open(destination + ".part", "wb") as target:
        target.write(b"".join(entries))
    os.replace(destination + ".part", destination)


def write_guest(path, kernel_directory, initramfs, machine="x86_64"):
    """The guest a boot starts: the kernel image, the initramfs and the machine, as JSON."""
    guest = {"kernel": kernel_image(kernel_directory), "initramfs": initramfs}
    if machine != "x86_64":
        guest["machine"] = machine
    with open(path, "w") as target:
        json.dump(guest, target)


def kernel_files(kernel_directory, module_directory, machine, names):
    """The initramfs entries of the machine's watchdog modules, the modules named (unpacked
    into module_directory) and the kernel's list of built-in modules where it is kept."""
    extract_modules(kernel_directory, module_directory, names)
    files = [("lib/modules/" + name, os.path.join(kernel_directory, name), 0o644)
             for name in machines[machine]["modules"]]
    files += [("lib/modules/%s.ko" % name, os.path.join(module_directory, name + ".ko"), 0o644)
              for name in names]
    builtin = os.path.join(kernel_directory, "modules.builtin")
    if os.path.exists(builtin):
        files.append(("lib/modules/modules.builtin", builtin, 0o644))
    return files


def prepare(source, work, generator, machine="x86_64"):
    """Builds everything a boot needs into work; returns the kernel image and initramfs.
    A PC's guest has the chipset's and the BMC's watchdogs; an ARM board's the disk that
    counts its boots."""
    os.makedirs(work, exist_ok=True)
    kespa = build_static_kespa(source, os.path.join(work, "build-static"), generator,
                               machines[machine]["cmake"])
    kernel_directory = fetch_kernel(cache_directory(), machine)
    initramfs = os.path.join(work, "initramfs.cpio")
    files = [("init", os.path.join(here, "guest_init.sh"), 0o755), ("bin/kespa", kespa, 0o755)]
    extra = chipset_modules + bmc_modules if machines[machine]["cmos"] else \
        machines[machine]["disk_modules"]
    files += kernel_files(kernel_directory, os.path.join(work, "modules"), machine, extra)
    build_initramfs(files, find_busybox(machine), initramfs)
    write_guest(os.path.join(work, "guest.json"), kernel_directory, initramfs, machine)
    return kernel_image(kernel_directory), initramfs


# ---- one boot ---------------------------------------------------------------------------

def load_list(driver, parameters, extra_modules=()):
    """The kernel-command-line word of the modules to load: "watchdog,i6300esb:heartbeat=5"
    (each module, its parameters after colons): extra_modules first (names without .ko,
    each also in the initramfs), then the driver's not among them (one watchdog core for
    two drivers), the last of which gets the parameters."""
    modules = [name for name in drivers[driver]["modules"] if name not in extra_modules]
    last = modules[-1]
    modules[-1] = ":".join([last] + ["%s=%s" % item for item in sorted(parameters.items())])
    return ",".join(list(extra_modules) + modules)


def kernel_words(delay, driver, parameters, holder, grace, device, output_closed, rebooting,
                 extra_modules, watch=None, console="ttyS0"):
    """The guest_init.sh settings on the kernel command line; watch: the settings of its
    watch_run ({"signal": "TERM", "signal_at": 3, "end_after": 2}, {} to report only)."""
    words = ["console=" + console, "quiet", "loglevel=1", "panic=-1", "kespa.delay=%s" % delay,
             "kespa.load=%s" % load_list(driver, parameters or {}, extra_modules),
             "kespa.holder=%s" % ("yes" if holder else "no"), "kespa.grace=%d" % grace,
             "kespa.output=%s" % ("closed" if output_closed else "open"),
             "kespa.reboot=%s" % ({True: "yes", "once": "once"}.get(rebooting, "no"))]
    if device:
        words.append("kespa.device=%s" % device)
    if watch is not None:
        words.append("kespa.watch=yes")
        if watch.get("signal"):
            words += ["kespa.signal=%s" % watch["signal"],
                      "kespa.signal_at=%s" % watch.get("signal_at", 3),
                      "kespa.end_after=%s" % watch.get("end_after", 0)]
    return words


def boot(guest, delay, driver="i6300esb", parameters=None, qemu_device=True, holder=False,
         grace=0, device=None, output_closed=False, rebooting=False, spare_serial=None,
         extra_modules=(), qemu_options=(), append_options=(), time_limit=120,
         on_serial=None, on_read=None, on_event=None, watch=None):
    """Boots the guest once with the watchdog driver named (see drivers) and its module
    parameters. device: what KESPA_WATCHDOG_DEVICE names in the guest (default
    /dev/watchdog); output_closed: kespa runs with standard output closed; rebooting: QEMU
    lets the guest reboot (no -no-reboot) and the guest tells its boots apart (True: a
    control boot after "reboot -f" follows; "once": the second boot powers off);
    spare_serial: a host file behind the guest's second serial port, /dev/ttyS1;
    extra_modules, qemu_options, append_options: more modules to load first, QEMU options
    and kernel-command-line words of the case; watch: what the guest does beside kespa
    once it has armed a watchdog (kernel_words); on_serial(data): called with each read;
    on_read(data, serial, guest): the same with what qemu_session.boot passes (the QMP
    channel too); on_event(event, guest): called with each QMP event. Returns what
    qemu_session.boot returns."""
    with open(guest) as source:
        images = json.load(source)
    machine = machines[images.get("machine", "x86_64")]
    counter = None
    if rebooting and not machine["cmos"]:
        # The boots' counter: a disk of one zeroed sector, found by its serial number.
        descriptor, counter = tempfile.mkstemp(prefix="kespa-vm-boots-", suffix=".img")
        os.write(descriptor, bytes(512))
        os.close(descriptor)
        extra_modules = machine["disk_modules"] + [name for name in extra_modules
                                                   if name not in machine["disk_modules"]]
    words = kernel_words(delay, driver, parameters, holder, grace, device, output_closed,
                         rebooting, extra_modules, watch, machine["console"])
    if qemu_device and drivers[driver].get("wait"):
        words.append("kespa.wait=yes")
    options = ["-nic", "none", "-kernel", images["kernel"], "-initrd", images["initramfs"],
               "-append", " ".join(words + list(append_options)), "-action", "watchdog=reset"]
    if not rebooting:
        options.append("-no-reboot")
    if spare_serial:
        options += ["-serial", "file:" + spare_serial]
    if qemu_device and drivers[driver]["device"]:
        options += ["-device", drivers[driver]["device"]]
    if qemu_device:
        options += drivers[driver].get("machine", [])
    options += list(qemu_options)
    if counter:
        # In the last slot: the case's own disks (if=virtio, slots from the first free one)
        # keep their names, /dev/vda first.
        options += ["-drive", "file=%s,format=raw,if=none,id=boots" % counter,
                    "-device", "virtio-blk-pci,drive=boots,addr=0x1f,serial=" +
                    boot_count_serial]
    if on_serial:
        on_read = lambda data, serial, guest: on_serial(data)  # noqa: E731
    try:
        return qemu_session.boot(machine["options"] + options, time_limit, on_read=on_read,
                                 on_event=on_event, qemu=machine["qemu"])
    finally:
        if counter:
            os.remove(counter)


# ---- reading the guest's console --------------------------------------------------------

def normalise(serial):
    """The serial console sends "\\r\\r\\n" for a program's "\\r\\n": back to one "\\n"."""
    return serial.replace(b"\r\r\n", b"\n").replace(b"\r\n", b"\n").decode("latin-1")


def ended_run(result):
    """What a guest that ended by itself showed: its serial text, its screen lines (printed
    with the run) and its reports; checks that QEMU ended within its limit, with status 0."""
    text = normalise(result["serial"])
    screen = qemu_session.screen_lines(text)
    qemu_session.show(screen, result)
    check(result["status"] != 124, "QEMU did not end within its time limit")
    check(result["status"] == 0, "QEMU ended with status %d" % result["status"])
    return text, screen, reports(text)


def case_main(description, cases, run_case):
    """A case script's command line: --guest guest.json and a case name (run_case(name,
    guest) runs it), or --list for the names; exits with the checks' report."""
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--guest", required=True, help="guest.json written by kespa_vm.py")
    parser.add_argument("--list", action="store_true", help="print the case names")
    parser.add_argument("case", nargs="?", choices=sorted(cases))
    options = parser.parse_args()
    if options.list:
        print(";".join(sorted(cases)))
        return
    if not options.case:
        parser.error("which case?")
    run_case(options.case, options.guest)
    sys.exit(report())


def reports(text):
    """The harness lines of guest_init.sh, "kespa-vm: ..." without the prefix."""
    return [line.split("kespa-vm: ", 1)[1].strip()
            for line in text.replace("\r", "\n").split("\n") if "kespa-vm: " in line]


def state_note(notes, word):
    """The fields of guest_init.sh's "before ..." or "after ..." note: {"state":
    "inactive", "timeout": "4", "nowayout": "0"}, or {} without that note."""
    for note in notes:
        if note.startswith(word + " "):
            return dict(field.split("=", 1) for field in note.split()[1:] if "=" in field)
    return {}


def start_line_time(result):
    """The host time at which the start-time line had fully arrived, or None."""
    return line_arrival(result, "Start Time   ")


def watchdog_events(result):
    return [event for event in result["events"] if event.get("event") == "WATCHDOG"]


def boot_statuses(result):
    """The boot status each boot of a rebooting guest read from sysfs: [0, 32, ...]."""
    statuses = []
    for note in reports(normalise(result["serial"])):
        match = re.fullmatch(r"boot=\d+ bootstatus=(\S+)", note)
        if match:
            statuses.append(int(match.group(1)) if match.group(1).isdigit() else None)
    return statuses


def restarts(result):
    """The events that show the guest restarted other than by its own poweroff: a card's
    WATCHDOG event, or a guest reset (softdog restarts the kernel and shows only that).
    A watchdog reset gives both: only the first of each cluster counts."""
    found = []
    for event in result["events"]:
        name = event.get("event")
        reset = (name in ("SHUTDOWN", "RESET") and
                 event.get("data", {}).get("reason") == "guest-reset")
        if name == "WATCHDOG" or reset:
            if found and event_time(event) - event_time(found[-1]) < 1.0:
                continue
            found.append(event)
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--source", required=True, help="the kespa source tree")
    parser.add_argument("--work", required=True, help="where to build the guest")
    parser.add_argument("--generator", default="", help="CMake generator of the static build")
    parser.add_argument("--machine", default="x86_64", choices=sorted(machines),
                        help="the guest's machine (default: a PC)")
    options = parser.parse_args()
    kernel, initramfs = prepare(options.source, options.work, options.generator,
                                options.machine)
    print("kespa-vm: kernel %s, initramfs %s" % (kernel, initramfs))


if __name__ == "__main__":
    main()
