#!/usr/bin/env python3
"""The 64-bit ARM guests: QEMU's aarch64 virt machine (cortex-a57) with Debian's arm64
kernel and busybox, booted by the same cases as the PC's (vm_case.py, verdict_case.py).

Writes into --work:
  guest.json          kespa cross-built statically (guest_init.sh), as kespa_vm.py makes it;
  package-guest.json  the same guest with the arm64 Debian package's own /usr/bin/kespa in
                      place of it, with the libraries it links (the cross toolchain's, the
                      same Debian arm64 packages a board installs);
  verdict-guest.json  the verdict guest (verdict_init.sh): the record on a virtio disk.

    arm64_guests.py --source DIR --work DIR --generator G --deb kespa_X_arm64.deb
"""

import argparse
import os
import subprocess
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "harness"))
import kespa_vm  # noqa: E402
from checks import check, report  # noqa: E402

machine = "aarch64"
# Where the dynamic program's loader and libraries are on this machine (the cross
# toolchain's libc, arm64's libtinfo), and their names in the guest. The loader's path is
# the one written in the program.
libraries = {"lib/ld-linux-aarch64.so.1": "/usr/aarch64-linux-gnu/lib/ld-linux-aarch64.so.1",
             "lib/libc.so.6": "/usr/aarch64-linux-gnu/lib/libc.so.6",
             "lib/libtinfo.so.6": "/usr/lib/aarch64-linux-gnu/libtinfo.so.6"}


def the_packaged_program(deb, work):
    """/usr/bin/kespa of the package, unpacked into work; checked to be an arm64 program
    that links the loader the guest gets."""
    unpacked = os.path.join(work, "package-root")
    kespa_vm.run(["rm", "-rf", unpacked])
    kespa_vm.run(["dpkg-deb", "-x", deb, unpacked])
    program = os.path.join(unpacked, "usr", "bin", "kespa")
    kind = subprocess.run(["file", "-b", program], capture_output=True, text=True).stdout
    print("The package's kespa: %s" % kind.strip())
    check("ARM aarch64" in kind and "dynamically linked" in kind and
          "/lib/ld-linux-aarch64.so.1" in kind,
          "the package's kespa is no dynamic arm64 program: %s" % kind.strip())
    return program


def package_guest(work, deb):
    """guest_init.sh's initramfs with the package's program and its libraries."""
    program = the_packaged_program(deb, work)
    for name, path in libraries.items():
        check(os.path.exists(path), "no %s for the guest's %s" % (path, name))
    kernel_directory = kespa_vm.fetch_kernel(kespa_vm.cache_directory(), machine)
    files = [("init", os.path.join(kespa_vm.here, "guest_init.sh"), 0o755),
             ("bin/kespa", program, 0o755)]
    files += [(name, path, 0o755) for name, path in libraries.items()]
    files += kespa_vm.kernel_files(kernel_directory, os.path.join(work, "modules"), machine,
                                   kespa_vm.machines[machine]["disk_modules"])
    initramfs = os.path.join(work, "package-initramfs.cpio")
    kespa_vm.build_initramfs(files, kespa_vm.find_busybox(machine), initramfs)
    kespa_vm.write_guest(os.path.join(work, "package-guest.json"), kernel_directory, initramfs,
                         machine)


def verdict_guest(work):
    """verdict_init.sh's initramfs: the static kespa, the disk's and file systems' modules."""
    kernel_directory = kespa_vm.fetch_kernel(kespa_vm.cache_directory(), machine)
    names = kespa_vm.machines[machine]["disk_modules"] + \
        sum(kespa_vm.filesystem_modules.values(), [])
    files = [("init", os.path.join(here, "verdict_init.sh"), 0o755),
             ("bin/kespa", os.path.join(work, "build-static", "kespa"), 0o755)]
    files += kespa_vm.kernel_files(kernel_directory, os.path.join(work, "modules"), machine,
                                   names)
    initramfs = os.path.join(work, "verdict-initramfs.cpio")
    kespa_vm.build_initramfs(files, kespa_vm.find_busybox(machine), initramfs)
    kespa_vm.write_guest(os.path.join(work, "verdict-guest.json"), kernel_directory, initramfs,
                         machine)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--source", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--generator", default="")
    parser.add_argument("--deb", required=True, help="the arm64 Debian package")
    options = parser.parse_args()
    kespa_vm.prepare(options.source, options.work, options.generator, machine)
    program = os.path.join(options.work, "build-static", "kespa")
    kind = subprocess.run(["file", "-b", program], capture_output=True, text=True).stdout
    print("The static kespa: %s" % kind.strip())
    check("ARM aarch64" in kind and "statically linked" in kind,
          "the guest's kespa is no static arm64 program: %s" % kind.strip())
    verdict_guest(options.work)
    if check(os.path.exists(options.deb), "no package %s" % options.deb):
        package_guest(options.work, options.deb)
    sys.exit(report())


if __name__ == "__main__":
    main()
