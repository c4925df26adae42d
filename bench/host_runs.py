"""kespa's countdown on this machine: a whole run to /dev/null, to a file, to a pty (read at
once and at 960 bytes a second) and to a pipe, its start to the watchdog request, and its
instructions a pass under callgrind. Every run names a watchdog device that does not exist
and has no COMSPEC: no watchdog of this machine is ever reached.
"""

import json
import os
import shutil
import signal
import subprocess
import sys
import time
from pathlib import Path

from callgrind import instructions_per_pass
from pty_read import read_pty
from table import median

NO_DEVICE = "/nonexistent/kespa-bench/watchdog"
# A fixed PATH, so that the interpreter search costs the same on every machine.
BENCH_PATH = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
PASS_BYTES = 22  # "Tickling WDT HH:MM:SS\r", and 13 blanks + time + "\r"
# kespa on Linux refuses a delay of 0 before it looks the device up: 1 is the shortest delay
# whose request reaches the system (the shim notes it there).
HOST_DELAY = 1


def host_environment(extra=None):
    assert not os.path.exists(NO_DEVICE)
    environment = {k: v for k, v in os.environ.items()
                   if k not in ("COMSPEC", "LD_PRELOAD") and not k.startswith("KESPA_")}
    environment.update(PATH=BENCH_PATH, KESPA_WATCHDOG_DEVICE=NO_DEVICE,
                       KESPA_RECORD=NO_DEVICE + "-record")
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
        failed_at, _ = read_pty(command, environment, rate)
        s = json.loads(stats.read_text())
        start_second = s["request_realtime_ns"] // 1_000_000_000
        return (failed_at - (start_second + HOST_DELAY + 1)) * 1e3 if failed_at else None

    def pty_run(self):
        """A whole run on a pseudo-terminal, read with timestamps (CLOCK_REALTIME)."""
        command, environment, stats, _ = self.shimmed("pty")
        failed_at, ended_at = read_pty(command, environment)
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
        """Exec to the watchdog request (the device's stat), in ms; runs stopped right after it."""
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
        return instructions_per_pass([self.kespa, str(HOST_DELAY)], self.scratch / "callgrind.out",
                                     host_environment())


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
        "rates": {"pty": pty_runs[0]["rates"], "pipe": pipe_runs[0]["rates"], "file": file_rates,
                  "dev_null": null_rates},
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
    row("host output to a file", file_bytes, "B/s")
    for kind, rates in h["rates"].items():
        row(f"host {kind}: writes/s", rates["writes"], "1/s", 1)
        row(f"host {kind}: bytes/s", rates["bytes"], "B/s")
        row(f"host {kind}: commits/s", rates["commits"], "1/s", 2)
    row(f"host file: size of the log of kespa {HOST_DELAY}", file_rates["file_bytes"], "bytes")
    slow = [v for v in slow_report if v is not None]
    row("host report latency, pty at 960 B/s, median", median(slow), "ms", 1)
    row("host report latency, pty at 960 B/s, max", max(slow) if slow else None, "ms", 1)
    row("host exec to request, median", h["start_to_request_ms"]["median"], "ms", 3)
    row("host exec to request, max", h["start_to_request_ms"]["max"], "ms", 3)
    return host_figures
