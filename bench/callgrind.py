"""kespa's instructions per countdown pass, from a whole run under valgrind's callgrind:
the countdown's own, the formatter's and each platform service's."""

import os
import subprocess
from pathlib import Path

# The countdown's functions, as callgrind names them (without their arguments, which change
# more often than the names): run_countdown and the phase's loop it calls.
COUNTDOWN = ("run_countdown(", "(anonymous namespace)::show_clock_until(")


def in_countdown(function):
    return function is not None and function.startswith(COUNTDOWN)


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
    return countdown_costs(out)


def countdown_costs(profile):
    """The instructions a pass of the countdown takes in a callgrind profile, split by who
    spends them."""
    self_cost, edges, calls = parse_callgrind(profile)
    passes = sum(count for (caller, callee), count in calls.items()
                 if in_countdown(caller) and callee == "read_clock(int*)")
    if passes == 0:
        raise SystemExit("callgrind: no pass of the countdown was seen")

    def edge(callee):
        return sum(cost for (caller, name), cost in edges.items()
                   if in_countdown(caller) and name.startswith(callee + "("))

    formatter = sum(cost for (caller, callee), cost in edges.items()
                    if caller.startswith("console_print") and
                    callee.startswith(("format_kept(", "format_message(")))
    print_all = sum(cost for (caller, callee), cost in edges.items()
                    if callee.startswith("console_print"))
    print_countdown = edge("console_print")
    formatter_countdown = formatter * print_countdown / print_all if print_all else 0
    logic = sum(cost for function, cost in self_cost.items() if in_countdown(function))
    platform = {
        "time_of_day_text": edge("time_of_day_text") / passes,
        "console_print_without_formatter": (print_countdown - formatter_countdown) / passes,
        "read_clock": edge("read_clock") / passes,
        "elapsed_seconds": edge("elapsed_seconds") / passes,
        "wait_for_clock": edge("wait_for_clock") / passes,
        "stop_asked": edge("stop_asked") / passes,
        # The record's line of each new second: app/record.cpp and the record's services.
        "record_second": edge("record_second") / passes,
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
