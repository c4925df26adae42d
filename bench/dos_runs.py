"""KESPA.COM's countdown in DOSBox, watched by the resident KBENCH.COM: its size and the
memory it keeps, passes a second, writes, bytes and commits to the console and to a file,
its start to the watchdog request, and the CPU time DOSBox takes a second of it.
"""

import os
import re
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "harness"))
from dosbox_session import Session  # noqa: E402
from table import median  # noqa: E402

# KESPA.COM never sends a delay of 0 to the BIOS: 1 is the shortest delay whose request
# (INT 15h, which KBENCH notes) is issued. DOSBox's BIOS refuses it; the countdown runs.
DELAY = 1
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
        """One DOSBox session: the watcher goes resident, then KESPA 0 runs to the console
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
    row("KESPA.COM output to a file", median(file_bytes), "B/s")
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
