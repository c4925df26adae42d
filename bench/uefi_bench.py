#!/usr/bin/env python3
"""Measures KESPA.EFI under OVMF in QEMU (TCG): its size, and its countdown passes per
second to the firmware's console (the serial port), counted by BENCH.EFI
(bench/uefi/launch.cpp) in whole seconds of the firmware clock.

    uefi_bench.py --build DIR [--runs N]

DIR is a build that holds uefi/KESPA.EFI; BENCH.EFI is built into DIR/bench-tools/uefi
with KESPA.EFI's own compiler, flags and linker (read from DIR's CMake cache). Every run is
KESPA.EFI 0 inside the guest: refused, so not even the guest's watchdog is armed.
"""

import argparse
import json
import os
import re
import statistics
import subprocess
import sys

here = os.path.dirname(os.path.abspath(__file__))
top = os.path.dirname(here)
sys.path.insert(0, os.path.join(top, "tests", "uefi"))
import uefi_vm  # noqa: E402


def cache_value(build, name):
    with open(os.path.join(build, "CMakeCache.txt")) as cache:
        for line in cache:
            key, _, value = line.rstrip("\n").partition("=")
            if key.split(":")[0] == name:
                return value
    sys.exit("uefi_bench: %s is not in %s's cache: configure with clang and lld-link"
             % (name, build))


def build_launcher(build):
    compiler = cache_value(build, "KESPA_UEFI_COMPILER")
    linker = cache_value(build, "KESPA_UEFI_LINKER")
    flags = cache_value(build, "KESPA_UEFI_CXX_FLAGS").split(";")
    link_flags = cache_value(build, "KESPA_UEFI_LINK_FLAGS").split(";")
    out = os.path.join(build, "bench-tools", "uefi")
    os.makedirs(out, exist_ok=True)
    objects = []
    for source in [os.path.join(here, "uefi", "launch.cpp"),
                   os.path.join(top, "platform", "uefi", "runtime.cpp")]:
        target = os.path.join(out, os.path.basename(source) + ".obj")
        subprocess.run([compiler] + flags + ["-c", source, "-o", target], check=True)
        objects.append(target)
    launcher = os.path.join(out, "BENCH.EFI")
    subprocess.run([linker] + link_flags + ["/out:" + launcher] + objects, check=True)
    return launcher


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


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", required=True)
    parser.add_argument("--runs", type=int, default=3)
    options = parser.parse_args()
    program = os.path.join(options.build, "uefi", "KESPA.EFI")
    launcher = build_launcher(options.build)
    runs = [one_run(program, launcher) for _ in range(options.runs)]
    figures = {
        "KESPA.EFI size, bytes": os.path.getsize(program),
        "KESPA.EFI passes/s under OVMF, serial console (median of %d)" % len(runs):
            round(statistics.median(run["passes_per_second"] for run in runs)),
        "KESPA.EFI ConOut writes/s (median)":
            round(statistics.median(run["output_calls_per_second"] for run in runs)),
        "seconds counted per run": [run["seconds"] for run in runs],
    }
    for name, value in figures.items():
        print("%-64s %s" % (name, value))
    with open(os.path.join(options.build, "bench-uefi.json"), "w") as target:
        json.dump(figures, target, indent=1)


if __name__ == "__main__":
    main()
