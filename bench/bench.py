#!/usr/bin/env python3
"""Measures the countdown of kespa (host) and KESPA.COM (DOSBox) and prints one table.

    bench.py --build DIR [--runs N] [--skip-dos] [--skip-host]

DIR is a Release build that holds kespa, dos/KESPA.COM and bench-tools/ (KESPA_BENCH=ON).
The figures also go to DIR/bench.json. Every host run has KESPA_WATCHDOG_DEVICE pointing at
a path that does not exist, and no COMSPEC: no watchdog of this machine is ever reached.
"""

import argparse
import json
from pathlib import Path

from dos_runs import measure_dos
from host_runs import measure_host
from table import print_table, table_row


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--skip-dos", action="store_true")
    parser.add_argument("--skip-host", action="store_true")
    args = parser.parse_args()
    figures = {}
    rows = []
    row = table_row(rows)
    if not args.skip_host:
        figures["host"] = measure_host(args.build, args.runs, row)
    if not args.skip_dos:
        figures["dos"] = measure_dos(args.build, args.runs, row)

    out = Path(args.build) / "bench.json"
    out.write_text(json.dumps(figures, indent=2) + "\n")
    print_table(rows)
    print(f"(figures also in {out})")


if __name__ == "__main__":
    main()
