"""Runs the shipped LAVA job on the lab's QEMU machine under test with LAVA's own
dispatcher (lava-run, no server) and prints the job's results.

    python3 harness/lab_lava.py --work build-lab [--action none] [--delay 4]
        [--reading monitor|definition]

The device dictionary is rendered with the qemu device type's templates from Debian's
lava-server package (fetched with apt-get download, unpacked, never installed)."""
import argparse
import glob
import json
import os
import shutil
import subprocess
import sys
import tempfile

import jinja2
import yaml

import kespa_vm
import lab_guest

lava_folder = os.path.join(lab_guest.source_top, "lab", "lava")


def device_types(cache):
    """The folder of LAVA's device-type templates, unpacked once into the cache."""
    folder = os.path.join(cache, "lava-server", "usr", "share", "lava-server", "device-types")
    if os.path.exists(os.path.join(folder, "qemu.jinja2")):
        return folder
    os.makedirs(cache, exist_ok=True)
    debs = glob.glob(os.path.join(cache, "lava-server_*.deb"))
    if not debs:
        subprocess.run(["apt-get", "download", "-q", "lava-server"], cwd=cache, check=True,
                       stdout=subprocess.DEVNULL)
        debs = glob.glob(os.path.join(cache, "lava-server_*.deb"))
    subprocess.run(["dpkg-deb", "-x", sorted(debs)[-1], os.path.join(cache, "lava-server")],
                   check=True)
    return folder


def guestfs_kernel(cache):
    """The environment in which libguestfs boots its appliance (for a test definition's
    disk) under TCG with the guests' kernel, unpacked whole with its modules' index into
    the cache, never installed: without the recommends of lava-dispatcher the host has no
    kernel of its own for it, and its KVM appliance hangs on a nested hypervisor."""
    kernel_directory = kespa_vm.fetch_kernel(cache)
    package = os.path.basename(kernel_directory)
    version = package[len("linux-image-"):]
    root = os.path.join(cache, "guestfs-" + package)
    modules = os.path.join(root, "lib", "modules", version)
    if not os.path.exists(os.path.join(modules, "modules.dep")):
        # Unpacked aside and renamed into place whole: two jobs may start at once.
        debs = sorted(glob.glob(os.path.join(cache, package + "_*.deb")))
        unpacked = tempfile.mkdtemp(prefix="guestfs-", dir=cache)
        subprocess.run(["dpkg-deb", "-x", debs[-1], unpacked], check=True)
        subprocess.run(["depmod", "-b", unpacked, version], check=True)
        try:
            os.rename(unpacked, root)
        except OSError:
            shutil.rmtree(unpacked)
    return {"LIBGUESTFS_BACKEND_SETTINGS": "force_tcg", "SUPERMIN_KERNEL_VERSION": version,
            "SUPERMIN_KERNEL": os.path.join(root, "boot", "vmlinuz-" + version),
            "SUPERMIN_MODULES": modules}


def render(name, folders, **context):
    environment = jinja2.Environment(loader=jinja2.FileSystemLoader(folders),
                                     trim_blocks=True,
                                     autoescape=False)
    return environment.get_template(name).render(**context)


def results(log):
    """The job's results: the "results" entries of lava-run's log, one a line (JSON, but for
    a measurement of None, which it writes as YAML's ! "null")."""
    found = []
    for line in log.splitlines():
        if '"lvl": "results"' not in line:
            continue
        try:
            entry = yaml.safe_load(line)
        except yaml.YAMLError:
            continue
        if isinstance(entry, dict) and entry.get("lvl") == "results":
            found.append(entry["msg"])
    return found


jobs = {"monitor": "kespa-job.yaml.jinja2", "definition": "kespa-job-definition.yaml.jinja2"}


def run_job(work, action="reset", delay=4, reading="monitor", time_limit=300):
    """Renders the device and the job (its verdict read by the monitor or by the test
    definition) into work/lava-<reading>-<action>, runs them; returns the results and
    lava-run's exit status."""
    work = os.path.abspath(work)
    with open(os.path.join(work, "lab-guest.json")) as source:
        guest = json.load(source)
    job_folder = os.path.join(work, "lava-%s-%s" % (reading, action))
    os.makedirs(job_folder, exist_ok=True)
    record = lab_guest.fresh_disk(os.path.join(job_folder, "record.img"))
    folders = [lava_folder, device_types(kespa_vm.cache_directory())]
    guestfs = guestfs_kernel(kespa_vm.cache_directory()) if reading == "definition" else {}
    device = os.path.join(job_folder, "device.yaml")
    with open(device, "w") as target:
        target.write(render("kespa-qemu.jinja2", folders, watchdog_action=action))
    job = os.path.join(job_folder, "job.yaml")
    with open(job, "w") as target:
        target.write(render(jobs[reading], folders,
                            kernel_url="file://" + guest["kernel"],
                            ramdisk_url="file://" + guest["initramfs"],
                            record_url="file://" + record, prompt=guest["prompt"],
                            boot_banner=guest["boot_banner"], delay=delay))
    output = os.path.join(job_folder, "output")
    subprocess.run(["rm", "-rf", output])
    # The job's id names its folder under /var/lib/lava/dispatcher/tmp: one per job at once.
    completed = subprocess.run(
        ["timeout", str(time_limit), "lava-run", "--job-id", str(os.getpid()), "--output-dir",
         output, "--device", device, job], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
        text=True, errors="replace", env=dict(os.environ, **guestfs))
    with open(os.path.join(job_folder, "lava-run.log"), "w") as log:
        log.write(completed.stdout)
    return results(completed.stdout), completed.returncode


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--work", required=True)
    parser.add_argument("--action", default="reset", choices=["reset", "none"])
    parser.add_argument("--delay", type=int, default=4)
    parser.add_argument("--reading", default="monitor", choices=sorted(jobs))
    arguments = parser.parse_args()
    found, status = run_job(arguments.work, arguments.action, arguments.delay,
                            arguments.reading)
    for entry in found:
        print(json.dumps(entry))
    return 0 if found else 1


if __name__ == "__main__":
    sys.exit(main())
