#!/usr/bin/env python3
"""Measures the countdown of kespa (host) and KESPA.COM (DOSBox) and prints one table.

    bench.py --build DIR [--runs N] [--skip-dos] [--skip-host]

DIR is a Release build that holds kespa, dos/KESPA.COM and bench-tools/ (KESPA_BENCH=ON).
The figures also go to DIR/bench.json. Every host run has KESPA_WATCHDOG_DEVICE pointing at
a path that does not exist, and no COMSPEC: no watchdog of this machine is ever reached.
"""

import argparse
import errno
import json
import os
import pty
import re
import shutil
import signal
import statistics
import subprocess
import sys
import time
from pathlib import Path

NO_DEVICE = "/nonexistent/kespa-bench/watchdog"
# A fixed PATH, so that the interpreter search costs the same on every machine.
BENCH_PATH = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
PASS_BYTES = 22  # "Tickling WDT HH:MM:SS\r", and 13 blanks + time + "\r"
# A delay of 0 is refused before the request on every target: 1 is the shortest delay whose
# request reaches DOSBox's BIOS (KBENCH notes it there) and the host's system (the shim).
DELAY = 1
HOST_DELAY = DELAY


def host_environment(extra=None):
    assert not os.path.exists(NO_DEVICE)
    environment = {k: v for k, v in os.environ.items()
                   if k not in ("COMSPEC", "LD_PRELOAD") and not k.startswith("KESPA_")}
    environment.update(PATH=BENCH_PATH, KESPA_WATCHDOG_DEVICE=NO_DEVICE)
    environment.update(extra or {})
    return environment


class Host:
    def __init__(self, build):
        self.build = Path(build)
        self.kespa = str(self.build / "kespa")
        self.tools = self.build / "bench-tools"
        self.scratch = self.build / "bench-scratch"
        shutil.rmtree(self.scratch, ignore_errors=True)
        self.scratch.mkdir()

    def shimmed(self, name):
        stats = self.scratch / f"{name}.json"
        early = self.scratch / f"{name}.request.json"
        for f in (stats, early):
            f.unlink(missing_ok=True)
        environment = host_environment({
            "LD_PRELOAD": str(self.tools / "shim.so"),
            "KESPA_BENCH_STATS": str(stats),
            "KESPA_BENCH_REQUEST_STATS": str(early)})
        return [str(self.tools / "launch"), self.kespa, str(HOST_DELAY)], environment, stats, early

    def null_run(self):
        """A whole run to /dev/null: passes counted by the shim (two clock readings each)."""
        command, environment, stats, _ = self.shimmed("null")
        with open(os.devnull, "wb") as sink:
            subprocess.run(["timeout", "30"] + command, stdout=sink, env=environment, check=False)
        return countdown_rates(json.loads(stats.read_text()))

    def file_whole_run(self):
        """A whole run to a file: passes, writes, bytes and commits a second; the file's size."""
        target = self.scratch / "output.txt"
        command, environment, stats, _ = self.shimmed("file_whole")
        with open(target, "wb") as out:
            subprocess.run(["timeout", "30"] + command, stdout=out, env=environment, check=False)
        size = target.stat().st_size
        target.unlink(missing_ok=True)
        rates = countdown_rates(json.loads(stats.read_text()))
        rates["file_bytes"] = size
        return rates

    def slow_pty_run(self, rate=960):
        """A whole run on a pseudo-terminal read at 960 bytes a second (a 9600-baud line):
        when the failure report reaches the reader, against the second it is due."""
        command, environment, stats, _ = self.shimmed("slow_pty")
        pid, master = pty.fork()
        if pid == 0:
            os.execve(command[0], command, environment)
        began = time.monotonic()
        taken = 0
        seen = b""
        failed_at = None
        while True:
            allowed = int(rate * (time.monotonic() - began)) - taken
            if allowed < 1:
                time.sleep(0.005)
                continue
            try:
                chunk = os.read(master, min(allowed, 65536))
            except OSError as error:
                if error.errno != errno.EIO:
                    raise
                chunk = b""
            if not chunk:
                break
            taken += len(chunk)
            seen += chunk
            if failed_at is None and b"WDT FAILED" in seen:
                failed_at = time.time()
            seen = seen[-32:]
            if time.monotonic() - began > 120:
                os.kill(pid, signal.SIGKILL)
                break
        os.close(master)
        os.waitpid(pid, 0)
        s = json.loads(stats.read_text())
        start_second = s["request_realtime_ns"] // 1_000_000_000
        return (failed_at - (start_second + HOST_DELAY + 1)) * 1e3 if failed_at else None

    def pty_run(self):
        """A whole run on a pseudo-terminal, read with timestamps (CLOCK_REALTIME)."""
        command, environment, stats, _ = self.shimmed("pty")
        pid, master = pty.fork()
        if pid == 0:
            os.execve(command[0], command, environment)
        tail = b""
        failed_at = None
        ended_at = None
        while True:
            try:
                chunk = os.read(master, 65536)
            except OSError as error:
                if error.errno != errno.EIO:
                    raise
                chunk = b""
            now = time.time()
            if not chunk:
                ended_at = now
                break
            if failed_at is None:
                if b"WDT FAILED" in tail + chunk:
                    failed_at = now
                tail = chunk[-16:]
        os.close(master)
        os.waitpid(pid, 0)
        s = json.loads(stats.read_text())
        start_second = s["request_realtime_ns"] // 1_000_000_000
        rates = countdown_rates(s)
        return {
            "passes_per_second": rates["passes"],
            "rates": rates,
            "report_latency_ms": (failed_at - (start_second + HOST_DELAY + 1)) * 1e3,
            "end_latency_ms": (ended_at - (start_second + HOST_DELAY + 7)) * 1e3,
        }

    def pipe_run(self):
        """A whole run on a pipe, read at once: when the failure report arrives, against the
        second of CLOCK_REALTIME it is due in."""
        command, environment, stats, _ = self.shimmed("pipe")
        process = subprocess.Popen(command, stdout=subprocess.PIPE, env=environment)
        tail = b""
        failed_at = None
        while True:
            chunk = os.read(process.stdout.fileno(), 65536)
            now = time.time()
            if not chunk:
                break
            if failed_at is None and b"WDT FAILED" in tail + chunk:
                failed_at = now
            tail = chunk[-16:]
        process.wait()
        s = json.loads(stats.read_text())
        start_second = s["request_realtime_ns"] // 1_000_000_000
        return {"report_latency_ms": (failed_at - (start_second + HOST_DELAY + 1)) * 1e3,
                "rates": countdown_rates(s)}

    def start_to_request(self, runs):
        """Exec to the watchdog request (its open), in ms; runs stopped right after it."""
        figures = []
        for index in range(runs):
            command, environment, _, early = self.shimmed(f"start{index}")
            command[-1] = "255"
            with open(os.devnull, "wb") as sink:
                process = subprocess.Popen(command, stdout=sink, env=environment)
            deadline = time.monotonic() + 10
            while not early.exists() and time.monotonic() < deadline:
                time.sleep(0.005)
            time.sleep(0.01)
            process.send_signal(signal.SIGTERM)
            process.wait()
            s = json.loads(early.read_text())
            figures.append((s["request_monotonic_ns"] - s["exec_ns"]) / 1e6)
        return figures

    def callgrind(self):
        """Instructions per pass, whole run to /dev/null under callgrind."""
        out = self.scratch / "callgrind.out"
        with open(os.devnull, "wb") as sink:
            subprocess.run(["timeout", "120", "valgrind", "--tool=callgrind", "--compress-strings=no",
                            "--compress-pos=no", f"--callgrind-out-file={out}", self.kespa, str(HOST_DELAY)],
                           stdout=sink, stderr=subprocess.DEVNULL, env=host_environment(), check=False)
        self_cost, edges, calls = parse_callgrind(out)
        countdown = "run_countdown(short, int, char*)"
        passes = calls.get((countdown, "read_clock(int*)"), 0)
        if passes == 0:
            raise SystemExit("callgrind: no pass of the countdown was seen")

        def edge(callee):
            return edges.get((countdown, callee), 0)

        formatter = sum(cost for (caller, callee), cost in edges.items()
                        if caller.startswith("console_print") and callee.startswith("format_message"))
        print_all = sum(cost for (caller, callee), cost in edges.items()
                        if callee.startswith("console_print"))
        print_countdown = edge("console_print(char const*, ...)")
        formatter_countdown = formatter * print_countdown / print_all if print_all else 0
        logic = self_cost.get(countdown, 0)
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


def countdown_rates(s):
    """Per second of the countdown (the request to the end), from the shim's figures: passes
    (two clock readings each), writes and bytes to standard output, commits, and the CPU
    seconds the process used (its user and system time)."""
    seconds = (s["exit_ns"] - s["request_monotonic_ns"]) / 1e9
    return {
        "passes": s["clock_readings_after_request"] / 2 / seconds,
        "writes": (s["writes"] - s["writes_before_request"]) / seconds,
        "bytes": (s["bytes"] - s["bytes_before_request"]) / seconds,
        "commits": s["commits"] / seconds,
        "cpu": (s["exit_cpu_ns"] - s["request_cpu_ns"]) / 1e9 / seconds,
    }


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


sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "dos"))
from dosbox_session import Session  # noqa: E402

PIT_HZ = 1193182
TICKS_PER_DAY = 0x1800B0


class Dos:
    def __init__(self, build):
        self.build = Path(build)
        self.root = self.build / "bench-dosbox"

    def image(self):
        image = self.build / "dos" / "KESPA.COM"
        maps = list((self.build / "platform" / "dos").glob("*.objects/KESPA.COM.map"))
        kept = None
        for line in maps[0].read_text().splitlines() if maps else []:
            match = re.search(r"0x([0-9a-f]+)\s+__kept_paragraphs = ", line)
            if match:
                kept = int(match.group(1), 16) * 16
        return image.stat().st_size, kept

    def session(self, runs):
        """One DOSBox session: the watcher goes resident, then KESPA 1 runs to the console
        and to a file, runs times each; the watcher's notes follow each run."""
        session = Session(self.root, self.build / "bench-tools" / "dos")
        session.copy(self.build / "dos" / "KESPA.COM", "KESPA.COM")
        session.tool("KBENCH.COM")
        session.add("KBENCH install > NUL")
        for index in range(runs):
            session.add(f"KESPA {DELAY}", f"KBENCH report > C{index}.TXT")
            session.add(f"KESPA {DELAY} > F{index}.TXT", f"KBENCH report > R{index}.TXT")
        session.run(limit=20 + runs * 2 * (DELAY + 12))
        drive = session.drive
        console, files = [], []
        for index in range(runs):
            console.append(self.notes(drive / f"C{index}.TXT"))
            notes = self.notes(drive / f"R{index}.TXT")
            output = (drive / f"F{index}.TXT").read_bytes()
            notes["countdown_lines"] = len(re.findall(rb"(?:Tickling WDT |             )\d\d:\d\d:\d\d\r", output))
            files.append(notes)
        return console, files

    def cpu_per_second(self, delay=5):
        """The CPU time DOSBox takes per second of KESPA's countdown, to the console and to a
        file: the session's CPU (user and system, from the kernel) less that of a session
        that runs nothing, over the wall time it took longer."""
        def session_cost(name, lines):
            session = Session(self.root / name, self.build / "bench-tools" / "dos")
            session.copy(self.build / "dos" / "KESPA.COM", "KESPA.COM")
            session.add(*lines)
            before = os.times()
            began = time.monotonic()
            session.run(limit=delay + 60)
            after = os.times()
            cpu = (after.children_user - before.children_user +
                   after.children_system - before.children_system)
            return cpu, time.monotonic() - began

        empty_cpu, empty_wall = session_cost("cpu-empty", ["REM nothing"])
        result = {}
        for kind, line in (("console", f"KESPA {delay}"), ("file", f"KESPA {delay} > F.TXT")):
            cpu, wall = session_cost(f"cpu-{kind}", [line])
            result[kind] = (cpu - empty_cpu) / (wall - empty_wall)
        return result

    @staticmethod
    def notes(path):
        text = path.read_text(errors="replace")
        values = {int(i): int(v, 16) for i, v in re.findall(r"value (\d+) ([0-9a-f]{8})", text)}
        if not re.search(r"phase 3", text) or len(values) < 12:
            raise SystemExit(f"KBENCH notes incomplete in {path.name}: {text!r}")

        def at(index):
            ticks = values[index * 2]
            return (ticks * 65536 + values[index * 2 + 1]) / PIT_HZ

        def between(later, earlier):
            return (later - earlier) % (TICKS_PER_DAY * 65536 / PIT_HZ)

        start, exec_begin, exec_end, request, end = (at(i) for i in range(5))
        return {
            "start_to_request_ms": (between(request, start) - between(exec_end, exec_begin)) * 1e3,
            "interpreter_ms": between(exec_end, exec_begin) * 1e3,
            "countdown_seconds": between(end, request),
            "writes": values[10],
            "bytes": values[11],
            "time_reads": values.get(12),
            "commits": values.get(13),
        }


def median(values):
    return statistics.median(values) if values else None


def measure_host(build, runs, row):
    """The host's figures, each also a row of the table: passes a second to a pty, a file
    and /dev/null, latencies, instructions a pass, writes, bytes and commits."""
    host = Host(build)
    print("host: /dev/null ...", file=sys.stderr)
    null_rates = host.null_run()
    null_rate = null_rates["passes"]
    print("host: file ...", file=sys.stderr)
    file_rates = host.file_whole_run()
    file_rate, file_bytes = file_rates["passes"], file_rates["bytes"]
    print("host: a pty read at 960 B/s ...", file=sys.stderr)
    slow_report = [host.slow_pty_run() for _ in range(max(1, runs // 2))]
    print(f"host: {runs} runs on a pty ...", file=sys.stderr)
    pty_runs = [host.pty_run() for _ in range(runs)]
    print(f"host: {runs} runs on a pipe ...", file=sys.stderr)
    pipe_runs = [host.pipe_run() for _ in range(runs)]
    print("host: start to request ...", file=sys.stderr)
    starts = host.start_to_request(runs * 2)
    print("host: callgrind ...", file=sys.stderr)
    instructions = host.callgrind()
    report = [r["report_latency_ms"] for r in pty_runs]
    pipe_report = [r["report_latency_ms"] for r in pipe_runs]
    ending = [r["end_latency_ms"] for r in pty_runs]
    host_figures = {
        "passes_per_second": {"pty": median([r["passes_per_second"] for r in pty_runs]),
                              "file": file_rate, "dev_null": null_rate},
        "file_bytes_per_second": file_bytes,
        "rates": {"pty": pty_runs[0]["rates"], "file": file_rates, "dev_null": null_rates},
        "slow_pty_report_latency_ms": slow_report,
        "report_latency_ms": {"median": median(report), "max": max(report), "runs": report},
        "pipe_report_latency_ms": {"median": median(pipe_report), "max": max(pipe_report),
                                   "runs": pipe_report},
        "cpu_per_second": {"pty": median([r["rates"]["cpu"] for r in pty_runs]),
                           "pipe": median([r["rates"]["cpu"] for r in pipe_runs]),
                           "file": file_rates["cpu"], "dev_null": null_rates["cpu"]},
        "end_latency_ms": {"median": median(ending), "max": max(ending), "runs": ending},
        "instructions_per_pass": instructions,
        "start_to_request_ms": {"median": median(starts), "max": max(starts), "runs": starts},
    }
    h = host_figures
    row("host passes/s, pty (median)", h["passes_per_second"]["pty"], "1/s")
    row("host passes/s, file", file_rate, "1/s")
    row("host passes/s, /dev/null", null_rate, "1/s")
    row("host report latency, median", h["report_latency_ms"]["median"], "ms", 3)
    row("host report latency, max", h["report_latency_ms"]["max"], "ms", 3)
    row("host report latency, pipe, median", h["pipe_report_latency_ms"]["median"], "ms", 3)
    row("host report latency, pipe, max", h["pipe_report_latency_ms"]["max"], "ms", 3)
    for kind, value in h["cpu_per_second"].items():
        row(f"host CPU per second of countdown, {kind}", value * 1e3, "ms/s", 2)
    row("host end latency, median", h["end_latency_ms"]["median"], "ms", 3)
    row("host end latency, max", h["end_latency_ms"]["max"], "ms", 3)
    row("host instructions/pass, total", instructions["total"], "Ir")
    row("host instructions/pass, logic", instructions["logic"], "Ir")
    row("host instructions/pass, formatter", instructions["formatter"], "Ir")
    row("host instructions/pass, platform", instructions["platform"], "Ir")
    for name, value in instructions["platform_parts"].items():
        row(f"  platform: {name}", value, "Ir")
    row("host output to a file", file_bytes / 1e6, "MB/s", 1)
    for kind, rates in h["rates"].items():
        row(f"host {kind}: writes/s", rates["writes"], "1/s", 1)
        row(f"host {kind}: bytes/s", rates["bytes"], "B/s")
        row(f"host {kind}: commits/s", rates["commits"], "1/s", 2)
    row("host file: size of the log of kespa 0", file_rates["file_bytes"], "bytes")
    slow = [v for v in slow_report if v is not None]
    row("host report latency, pty at 960 B/s, median", median(slow), "ms", 1)
    row("host report latency, pty at 960 B/s, max", max(slow) if slow else None, "ms", 1)
    row("host exec to request, median", h["start_to_request_ms"]["median"], "ms", 3)
    row("host exec to request, max", h["start_to_request_ms"]["max"], "ms", 3)
    return host_figures


def measure_dos(build, runs, row):
    """KESPA.COM's figures in DOSBox, each also a row of the table: its size and memory,
    passes a second to the console and to a file, writes, bytes, commits, start to request."""
    dos = Dos(build)
    size, kept = dos.image()
    print(f"DOSBox: {runs} runs to the console and to a file ...", file=sys.stderr)
    console, files = dos.session(runs)
    # A pass reads the time twice (the shown time, then the clock's reading).
    console_rates = [c["time_reads"] / 2 / c["countdown_seconds"] for c in console]
    file_rates = [f["time_reads"] / 2 / f["countdown_seconds"] for f in files]
    file_bytes = [f["bytes"] / f["countdown_seconds"] for f in files]
    starts = [c["start_to_request_ms"] for c in console + files]
    dos_figures = {
        "image_bytes": size,
        "memory_kept_bytes": kept,
        "passes_per_second": {"console": median(console_rates), "file": median(file_rates)},
        "file_bytes_per_second": median(file_bytes),
        "start_to_request_ms": {"median": median(starts), "max": max(starts), "runs": starts},
        "interpreter_ms": median([c["interpreter_ms"] for c in console + files]),
        "runs": {"console": console, "file": files},
    }
    print("DOSBox: CPU per second of the countdown ...", file=sys.stderr)
    dos_figures["cpu_per_second"] = dos.cpu_per_second()
    for kind, value in dos_figures["cpu_per_second"].items():
        row(f"DOSBox CPU per second of countdown, {kind}", value * 1e3, "ms/s", 1)
    row("KESPA.COM passes/s, console (median)", median(console_rates), "1/s")
    row("KESPA.COM passes/s, file (median)", median(file_rates), "1/s")
    row("KESPA.COM output to a file", median(file_bytes) / 1e3, "kB/s", 1)
    rates = {}
    for kind, notes in (("console", console), ("file", files)):
        rates[kind] = {
            "passes": median([n["time_reads"] / 2 / n["countdown_seconds"] for n in notes]),
            "writes": median([n["writes"] / n["countdown_seconds"] for n in notes]),
            "bytes": median([n["bytes"] / n["countdown_seconds"] for n in notes]),
            "commits": median([n["commits"] / n["countdown_seconds"] for n in notes]),
        }
        row(f"KESPA.COM {kind}: writes/s", rates[kind]["writes"], "1/s", 1)
        row(f"KESPA.COM {kind}: bytes/s", rates[kind]["bytes"], "B/s")
        row(f"KESPA.COM {kind}: commits/s", rates[kind]["commits"], "1/s", 2)
    dos_figures["rates"] = rates
    sizes = [(self_file.stat().st_size) for self_file in sorted(dos.root.glob("c/F*.TXT"))]
    row(f"KESPA.COM file: size of the log of KESPA {DELAY}", median(sizes), "bytes")
    row("KESPA.COM size", size, "bytes")
    row("KESPA.COM memory kept", kept, "bytes")
    row("KESPA.COM start to request, median", median(starts), "ms", 3)
    row("KESPA.COM start to request, max", max(starts), "ms", 3)
    row("  (interpreter run, excluded)", dos_figures["interpreter_ms"], "ms", 1)
    return dos_figures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--skip-dos", action="store_true")
    parser.add_argument("--skip-host", action="store_true")
    args = parser.parse_args()
    figures = {}
    rows = []

    def row(name, value, unit, digits=0):
        rows.append((name, "-" if value is None else f"{value:,.{digits}f}", unit))

    if not args.skip_host:
        figures["host"] = measure_host(args.build, args.runs, row)
    if not args.skip_dos:
        figures["dos"] = measure_dos(args.build, args.runs, row)

    out = Path(args.build) / "bench.json"
    out.write_text(json.dumps(figures, indent=2) + "\n")
    width = max(len(r[0]) for r in rows)
    for name, value, unit in rows:
        print(f"{name:<{width}}  {value:>14}  {unit}")
    print(f"(figures also in {out})")


if __name__ == "__main__":
    main()
