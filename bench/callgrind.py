"""kespa's instructions per countdown pass, from a whole run under valgrind's callgrind:
the countdown's own, the formatter's and each platform service's."""

import os
import subprocess
from pathlib import Path

COUNTDOWN = "run_countdown(short, int, char*)"


def parse_callgrind(path):
    """Self cost per function and inclusive cost and count per call edge (caller, callee)."""
    self_cost, edges, calls = {}, {}, {}
    function = None
    callee = None
    pending_call = False
    for line in Path(path).read_text(errors="replace").splitlines():
        if line.startswith("fn="):
            function = line[3:]
        elif line.startswith("cfn="):
            callee = line[4:]
        elif line.startswith("calls="):
            count = int(line[6:].split()[0])
            calls[(function, callee)] = calls.get((function, callee), 0) + count
            pending_call = True
        elif line[:1].isdigit() and function is not None:
            parts = line.split()
            cost = int(parts[1]) if len(parts) > 1 else 0
            if pending_call:
                edges[(function, callee)] = edges.get((function, callee), 0) + cost
                pending_call = False
            else:
                self_cost[function] = self_cost.get(function, 0) + cost
    return self_cost, edges, calls


def instructions_per_pass(command, out, environment):
    """Runs command (kespa and its delay) to /dev/null under callgrind, its profile in out;
    the instructions a pass of the countdown takes, split by who spends them."""
    with open(os.devnull, "wb") as sink:
        subprocess.run(["timeout", "120", "valgrind", "--tool=callgrind", "--compress-strings=no",
                        "--compress-pos=no", f"--callgrind-out-file={out}"] + command,
                       stdout=sink, stderr=subprocess.DEVNULL, env=environment, check=False)
    self_cost, edges, calls = parse_callgrind(out)
    passes = calls.get((COUNTDOWN, "read_clock(int*)"), 0)
    if passes == 0:
        raise SystemExit("callgrind: no pass of the countdown was seen")

    def edge(callee):
        return edges.get((COUNTDOWN, callee), 0)

    formatter = sum(cost for (caller, callee), cost in edges.items()
                    if caller.startswith("console_print") and callee.startswith("format_message"))
    print_all = sum(cost for (caller, callee), cost in edges.items()
                    if callee.startswith("console_print"))
    print_countdown = edge("console_print(char const*, ...)")
    formatter_countdown = formatter * print_countdown / print_all if print_all else 0
    logic = self_cost.get(COUNTDOWN, 0)
    platform = {
        "time_of_day_text": edge("time_of_day_text(char*)") / passes,
        "console_print_without_formatter": (print_countdown - formatter_countdown) / passes,
        "read_clock": edge("read_clock(int*)") / passes,
        "elapsed_seconds": edge("elapsed_seconds(int, int)") / passes,
        "wait_for_clock": edge("wait_for_clock()") / passes,
    }
    result = {
        "passes": passes,
        "logic": logic / passes,
        "formatter": formatter_countdown / passes,
        "platform": sum(platform.values()),
        "platform_parts": platform,
    }
    result["total"] = result["logic"] + result["formatter"] + result["platform"]
    return result
