"""The lab's machine under test: the VM harness's kind of guest (busybox, the static kespa,
the i6300esb driver, a FAT record disk on /var/lib/kespa) with a root shell on its serial
console, for a lab's engine (labgrid, LAVA) to drive as it drives a real machine.

    python3 harness/lab_guest.py --source . --work build-lab [--generator Ninja]

writes into work: kernel (the image), initramfs.cpio, and lab-guest.json naming both."""
import argparse
import json
import os
import subprocess

import kespa_vm

here = os.path.dirname(os.path.abspath(__file__))
source_top = os.path.dirname(here)
prompt = "kespa-lab# "
# Its first line at every boot, which the engines wait for (the kernel prints it unless quiet).
boot_banner = "Linux version [0-9]"
# The record's FAT disk; ext4 for LAVA's test shell disk (ext2).
modules = kespa_vm.disk_modules + kespa_vm.filesystem_modules["vfat"] + \
    kespa_vm.filesystem_modules["ext4"]
kernel_words = "console=ttyS0 loglevel=6 panic=-1"


def prepare(source, work, generator=None):
    """Builds the guest into work; returns what lab-guest.json holds."""
    work = os.path.abspath(work)
    os.makedirs(work, exist_ok=True)
    program = kespa_vm.build_static_kespa(source, os.path.join(work, "build-static"), generator)
    kernel_directory = kespa_vm.fetch_kernel(kespa_vm.cache_directory())
    module_directory = os.path.join(work, "modules")
    kespa_vm.extract_modules(kernel_directory, module_directory, modules)
    files = [("init", os.path.join(here, "lab_init.sh"), 0o755), ("bin/kespa", program, 0o755),
             ("bin/kespa-verdict-once",
              os.path.join(source_top, "packaging", "kespa-verdict-once"), 0o755)]
    files += [("lib/modules/%s" % name, os.path.join(kernel_directory, name), 0o644)
              for name in ["watchdog.ko", "i6300esb.ko"]]
    files += [("lib/modules/%s.ko" % name, os.path.join(module_directory, name + ".ko"), 0o644)
              for name in modules]
    initramfs = os.path.join(work, "initramfs.cpio")
    kespa_vm.build_initramfs(files, kespa_vm.find_busybox(), initramfs)
    guest = {"kernel": kespa_vm.kernel_image(kernel_directory), "initramfs": initramfs,
             "kernel_words": kernel_words, "prompt": prompt, "boot_banner": boot_banner}
    with open(os.path.join(work, "lab-guest.json"), "w") as target:
        json.dump(guest, target)
    return guest


def fresh_disk(path, size_mib=8):
    """An empty FAT disk for the record, in place of any earlier one."""
    with open(path, "wb") as image:
        image.truncate(size_mib << 20)
    subprocess.run(["mkfs.vfat", "-n", "KESPA", path], check=True, stdout=subprocess.DEVNULL)
    return path


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--source", default=source_top)
    parser.add_argument("--work", required=True)
    parser.add_argument("--generator")
    arguments = parser.parse_args()
    guest = prepare(arguments.source, arguments.work, arguments.generator)
    print(json.dumps(guest, indent=1))


if __name__ == "__main__":
    main()
