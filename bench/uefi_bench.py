#!/usr/bin/env python3
"""Measures KESPA.EFI under OVMF in QEMU (TCG): its size, its countdown passes per second
to the firmware's console (the serial port), counted by BENCH.EFI (bench/uefi/launch.cpp)
in whole seconds of the firmware clock, and the CPU time the QEMU process takes while the
countdown waits.

    uefi_bench.py --build DIR [--runs N]

DIR is a build that holds uefi/KESPA.EFI and bench-tools/uefi/BENCH.EFI (configured with
-DKESPA_BENCH=ON, as bench/run does: BENCH.EFI is built as KESPA.EFI is). Every run is
KESPA.EFI 0 inside the guest: refused, so not even the guest's watchdog is armed.
"""

import argparse
import json
import os
import re
import statistics
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
top = os.path.dirname(here)
sys.path.insert(0, os.path.join(top, "harness"))
import uefi_vm  # noqa: E402


def one_run(program, launcher):
    result = uefi_vm.boot(program, ["FS0:\\BENCH.EFI", "reset -s"], time_limit=90,
                          extra_files={"BENCH.EFI": launcher})
    match = re.search(rb"kespa-bench: seconds (\d+) get_time (\d+) output_string (\d+)",
                      result["serial"])
    if not match:
        sys.exit("uefi_bench: no figures from BENCH.EFI")
    seconds, time_calls, output_calls = (int(group) for group in match.groups())
    return {"seconds": seconds, "passes_per_second": time_calls / 2 / seconds,
            "output_calls_per_second": output_calls / seconds}


def descendant_named(name):
    """The pid of this process's descendant whose command is name (QEMU runs under
    timeout), or None."""
    pending = [str(os.getpid())]
    while pending:
        pid = pending.pop()
        try:
            with open("/proc/%s/comm" % pid) as comm:
                if comm.read().strip() == name:
                    return int(pid)
            for task in os.listdir("/proc/%s/task" % pid):
                with open("/proc/%s/task/%s/children" % (pid, task)) as children:
                    pending.extend(children.read().split())
        except OSError:
            continue
    return None


def cpu_seconds(pid):
    """User and system time of a running process, from /proc (clock ticks)."""
    with open("/proc/%d/stat" % pid) as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def cpu_run(program):
    """QEMU's CPU time per second of KESPA.EFI 0's waiting phase (its last six seconds, the
    heading to the program's end), against the host's wall clock."""
    samples = {}

    def on_serial(_data):
        serial = samples.setdefault("serial", bytearray())
        serial.extend(_data)
        for key, text in (("from", b"Waiting 5 more seconds:"), ("to", b"kespa-bench: after")):
            if key not in samples and text in serial:
                pid = descendant_named("qemu-system-x86")
                samples[key] = (time.monotonic(), cpu_seconds(pid) if pid else None)

    uefi_vm.boot(program, ["FS0:\\KESPA.EFI 0", "echo kespa-bench: after", "reset -s"],
                 time_limit=90, on_serial=on_serial)
    if "from" not in samples or "to" not in samples or samples["from"][1] is None:
        sys.exit("uefi_bench: the countdown's end was not seen, or QEMU not found")
    (began, cpu_began), (ended, cpu_ended) = samples["from"], samples["to"]
    return (cpu_ended - cpu_began) / (ended - began)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", required=True)
    parser.add_argument("--runs", type=int, default=3)
    options = parser.parse_args()
    program = os.path.join(options.build, "uefi", "KESPA.EFI")
    launcher = os.path.join(options.build, "bench-tools", "uefi", "BENCH.EFI")
    for needed in (program, launcher):
        if not os.path.exists(needed):
            sys.exit("uefi_bench: %s is missing: configure %s with clang, lld-link and "
                     "-DKESPA_BENCH=ON" % (needed, options.build))
    runs = [one_run(program, launcher) for _ in range(options.runs)]
    cpu = [cpu_run(program) for _ in range(options.runs)]
    figures = {
        "KESPA.EFI size, bytes": os.path.getsize(program),
        "KESPA.EFI passes/s under OVMF, serial console (median of %d)" % len(runs):
            round(statistics.median(run["passes_per_second"] for run in runs)),
        "KESPA.EFI ConOut writes/s (median)":
            round(statistics.median(run["output_calls_per_second"] for run in runs)),
        "seconds counted per run": [run["seconds"] for run in runs],
        "QEMU CPU seconds per second of KESPA.EFI 0's waiting phase (median of %d)" % len(cpu):
            round(statistics.median(cpu), 3),
        "... each run": [round(value, 3) for value in cpu],
    }
    for name, value in figures.items():
        print("%-64s %s" % (name, value))
    with open(os.path.join(options.build, "bench-uefi.json"), "w") as target:
        json.dump(figures, target, indent=1)


if __name__ == "__main__":
    main()
