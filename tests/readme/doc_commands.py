#!/usr/bin/env python3
"""Every command of README.md and docs/*.md: run as written where a test can run it, else
named here with the reason.

    doc_commands.py --source DIR --work DIR --compiler CXX --cmake CMAKE [--list] [--only RE]

Each fenced block of the documents says where it is typed: `sh` a Linux shell, `bat` a DOS
prompt or batch file, `uefi` a UEFI shell, `text` what a screen or a file shows. Each
command of the `sh`, `bat` and `uefi` blocks must be in RUN_HERE, which runs it as written,
in the documents' order, in a copy of the tracked files (without root, the watchdog device
one that does not exist, the run record the copy's own), or in ELSEWHERE with the reason it
is not run here. A command that is in neither, a name here that no document gives, or a
block without its kind fails the test, and so does a link between the documents that reaches
no file or heading. --list prints every command and what became of it.
"""

import argparse
import ast
import os
import re
import shutil
import struct
import subprocess
import sys
import threading
import zipfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "harness"))
sys.path.insert(0, str(Path(__file__).resolve().parent))
from checks import check, report  # noqa: E402
from hand_build import environment_for_the_user, tracked_copy  # noqa: E402

KINDS = {"sh", "bat", "uefi", "text"}
ABSENT_DEVICE = "/nonexistent/watchdog"

MACHINE = "arms the watchdog of the machine it runs on: the machine under test only"
SYSFS = ("needs a watchdog driver loaded, and reads its sysfs folder: the machine under test "
         "(the vm cases read these files in their guests)")
DEVICE = "writes to a real device of the machine under test"
ROOT_DISK = "root, and it overwrites a whole disk: a stick of the machine under test"
EFI_VARIABLES = "root, and it changes this machine's UEFI boot entries"
DOS = "typed at a DOS prompt: a PC with a BIOS (the dosbox and freedos cases run KESPA.COM)"
AUTOEXEC = "a line of AUTOEXEC.BAT: freedos.reset_10 runs this file as written (checked here)"
UEFI = "typed in a UEFI shell (the uefi cases run KESPA.EFI in OVMF's shell)"
HAND_BUILD = "readme.hand_build runs it, as written and in the documents' order"
TEST_COMMAND = "the test command itself, which runs this test"
PACKAGES = ("root, and it changes this machine's packages: scripts/test-packages lists them, "
            "and the test command installs them before this test")
LAB_DEMO = ("installs a lab's engine and boots a QEMU machine under test: the lab cases run "
            "the same shipped files against the same machine")
LAB_ENGINE = ("needs the machine under test's images in LG_KESPA_*: scripts/lab-demo labgrid "
              "and lab.labgrid_reset run it so")

# Commands that are not run here, and why.
ELSEWHERE = {
    "scripts/test": TEST_COMMAND,
    "scripts/test -L dosbox": TEST_COMMAND,
    "scripts/test -LE 'long|fuzz'": TEST_COMMAND,
    "kespa 10": MACHINE,
    "KESPA_WATCHDOG_DEVICE=/dev/watchdog1 kespa 10": MACHINE,
    "ls /sys/class/watchdog/": SYSFS,
    "cat /sys/class/watchdog/watchdog*/identity": SYSFS,
    "cd /sys/class/watchdog/watchdog0 && cat min_timeout max_timeout": SYSFS,
    "printf V > /dev/watchdog": DEVICE + ": it stops a running watchdog",
    "head -c 8192 /dev/sdX | sed 's/\\r$//' | tr '\\r' '\\n'": DEVICE + ": a spare disk",
    "sudo dd if=FD13LITE.img of=/dev/sdX bs=4M conv=fsync": ROOT_DISK,
    "sudo dd if=build/KESPA-USB.IMG of=/dev/sdX bs=1M conv=fsync": ROOT_DISK,
    "sudo efibootmgr -b XXXX -B": EFI_VARIABLES,
    "sudo efibootmgr --create --disk /dev/sda --part 1 --label 'KESPA test' "
    "--loader '\\EFI\\KESPA\\KESPA.EFI' --unicode '10'": EFI_VARIABLES,
    "sudo efibootmgr --bootnext XXXX": EFI_VARIABLES,
    "cmake -S . -B build && cmake --build build": HAND_BUILD,
    "sudo dpkg --add-architecture arm64 && sudo apt-get update": PACKAGES,
    "sudo apt-get install crossbuild-essential-arm64 libncurses-dev:arm64": PACKAGES,
    "bench/run": ("the benchmark: minutes of timed runs, which the tests' load would skew; "
                  "its results are bench/RESULTS.md"),
    "KESPA 10": DOS,
    "KESPA /L": DOS,
    "KESPA /?": DOS,
    "COPY C:\\WDT.LOG CON > NUL": DOS + "; the log cases copy a log so in both",
    "@ECHO OFF": AUTOEXEC,
    "IF NOT ERRORLEVEL 5 GOTO TESTED": AUTOEXEC,
    "KESPA 0": AUTOEXEC,
    "KESPA /L > NUL": AUTOEXEC,
    "IF ERRORLEVEL 5 GOTO NORECORD": AUTOEXEC,
    "GOTO TESTED": AUTOEXEC,
    ":NORECORD": AUTOEXEC,
    "ECHO No test: LASTRUN.TXT cannot be kept on this disk (see above).": AUTOEXEC,
    "PAUSE": AUTOEXEC,
    ":TESTED": AUTOEXEC,
    "FS0:\\EFI\\KESPA\\KESPA.EFI 10": UEFI,
    "FS0:\\EFI\\KESPA\\KESPA.EFI /L": UEFI,
    "FS0:\\EFI\\KESPA\\KESPA.EFI /?": UEFI,
    "FS0:\\EFI\\KESPA\\KESPA.EFI 10 > FS0:\\WDT.LOG": UEFI,
    'bcfg boot add 0 FS0:\\EFI\\KESPA\\KESPA.EFI "KESPA test"': UEFI,
    'bcfg boot -opt 0x0 ^"10^"': UEFI,
    "reset": UEFI,
    "sudo mokutil --delete KESPA.CER": ("root, and it asks to change the Secure Boot keys of "
                                        "this machine at its next boot"),
    "scripts/lab-demo labgrid": LAB_DEMO,
    "scripts/lab-demo lava": LAB_DEMO,
    "pytest-3 --lg-env lab/labgrid/qemu.yaml lab/labgrid/test_kespa.py --junitxml=junit.xml "
    "-o junit_family=xunit1": LAB_ENGINE,
    "sudo systemctl enable kespa-verdict.service": "root, and it changes this machine's boot",
    "journalctl -b -u kespa-verdict.service": ("reads the journal of a machine where the unit "
                                               "is enabled (lab.unit runs its command in a "
                                               "guest)"),
}
# The batch file that freedos.reset_10 boots (tests/dos/freedos_tests.py).
AUTOEXEC_BLOCK_START = "@ECHO OFF"


def blocks(document):
    """(kind, text) of each fenced block, in order; kind '' when the fence names none."""
    found = []
    for match in re.finditer(r"^( *)```([^\n`]*)\n(.*?)^\1```\s*$", document.read_text(),
                             re.MULTILINE | re.DOTALL):
        indent = len(match.group(1))
        lines = [line[indent:] for line in match.group(3).splitlines()]
        found.append((match.group(2).strip(), lines))
    return found


def commands_of(kind, lines):
    """The commands of a block: continued lines joined, comments and blank lines dropped."""
    found = []
    pending = ""
    for line in lines:
        if kind == "sh":
            line = re.sub(r"\s+#.*$", "", line)
        line = line.strip()
        if line.endswith("\\") and kind == "sh":
            pending += line[:-1].strip() + " "
            continue
        line = (pending + line).strip()
        pending = ""
        if line:
            found.append(line)
    return found


def documents(source):
    return [source / "README.md"] + sorted((source / "docs").glob("*.md"))


def collect(source):
    """Every command of the documents, in order: (document, kind, command, block lines)."""
    found = []
    for document in documents(source):
        name = str(document.relative_to(source))
        for kind, lines in blocks(document):
            check(kind in KINDS, f"{name}: a fenced block of kind {kind!r}, not one of "
                  f"{sorted(KINDS)}: {lines[:1]}")
            if kind in ("sh", "bat", "uefi"):
                found += [(name, kind, command, lines) for command in commands_of(kind, lines)]
    return found


# Running them

class Runner:
    def __init__(self, src, work, environment):
        self.src = src
        self.work = work
        self.environment = environment
        self.record = src / "last-run"

    def shell(self, command, limit=600, env=None, cwd=None):
        print(f"+ {command}", flush=True)
        return subprocess.run(["sh", "-c", command], cwd=cwd or self.src,
                              env=env or self.environment, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=limit)

    def ran(self, command, result, also=True):
        ok = check(result.returncode == 0 and also,
                   f"`{command}`: status {result.returncode}, {result.stdout[-400:]!r} "
                   f"{result.stderr[-400:]!r}")
        return ok

    def user(self, **more):
        """The user's environment: the copy's own kespa found on PATH."""
        return dict(self.environment, PATH=f"{self.src / 'build'}{os.pathsep}"
                    f"{self.environment['PATH']}", **more)


def readme_help_block(src):
    """The README's text block after `kespa --help`: the help as the README shows it."""
    found = blocks(src / "README.md")
    for index, (kind, lines) in enumerate(found):
        if kind == "sh" and "kespa --help" in lines:
            texts = [text for kind, text in found[index + 1:] if kind == "text"]
            return texts[0] if texts else None
    return None


def version_of(src):
    match = re.search(r"project\(kespa\s+VERSION\s+([0-9.]+)", (src / "CMakeLists.txt").read_text())
    return match.group(1) if match else None


def run_first(runner, command):
    """scripts/kespa 10: built and run as written, refused (no device), to its end."""
    result = runner.shell(command)
    check(result.returncode == 3 and b"INT 15 function C3 01 failed CF = 1" in result.stdout
          and b"Waiting 5 more seconds:" in result.stdout,
          f"`{command}` without a watchdog: status {result.returncode}, {result.stdout[-300:]!r}")
    check(runner.record.is_file() and b"\nend " in runner.record.read_bytes(),
          f"`{command}` left no whole run record at {runner.record}")


def run_last(runner, command):
    """kespa --last after that run: its verdict, REFUSED, status 3."""
    result = runner.shell(command, env=runner.user())
    check(result.returncode == 3 and b"REFUSED" in result.stdout
          and b"kespa-verdict refused delay=10" in result.stdout,
          f"`{command}`: status {result.returncode}, {result.stdout!r}")


def run_help(runner, command):
    """kespa --help: the README's text, status 0, nothing cleared, no record."""
    record = runner.work / "help-record"
    record.unlink(missing_ok=True)
    result = runner.shell(command, env=runner.user(KESPA_RECORD=str(record), TERM="xterm"))
    shown = result.stdout.decode("ascii", "replace").replace("\r\n", "\n").rstrip("\n")
    written = readme_help_block(runner.src)
    check(written is not None, "the README shows no help text after `kespa --help`")
    check(result.returncode == 0 and shown.split("\n") == (written or []),
          f"`{command}`: status {result.returncode}; it shows {shown.splitlines()}, the README "
          f"{written}")
    check(b"\x1b" not in result.stdout, f"`{command}` cleared the screen: {result.stdout[:40]!r}")
    check(not record.exists(), f"`{command}` wrote a run record")


def run_version(runner, command):
    result = runner.shell(command, env=runner.user())
    version = version_of(runner.src)
    check(result.returncode == 0 and result.stdout.strip() == f"kespa {version}".encode(),
          f"`{command}`: status {result.returncode}, {result.stdout!r}, not kespa {version}")


def run_log_reading(runner, command):
    """The log of a refused run, each second on a line of its own."""
    made = runner.shell(f"KESPA_WATCHDOG_DEVICE={ABSENT_DEVICE} build/kespa 0 > wdt.log")
    check(made.returncode == 3, f"the log's run ended with {made.returncode}")
    result = runner.shell(command)
    lines = result.stdout.decode("ascii", "replace").split("\n")
    waiting = [line for line in lines if re.fullmatch(r" {13}\d\d:\d\d:\d\d", line)]
    runner.ran(command, result, b"\r" not in result.stdout and len(waiting) >= 5
               and "Watch Dog Timer Tickle Test" in lines)
    check(len(set(waiting)) == len(waiting), f"`{command}` repeats a second: {waiting}")


def make_floppy(runner):
    image = runner.src / "FLOPPY.img"
    image.unlink(missing_ok=True)
    check(runner.shell("mkfs.fat -C FLOPPY.img 1440 >/dev/null").returncode == 0,
          "mkfs.fat made no floppy")
    (runner.src / "AUTOEXEC.BAT").write_bytes(b"CLS\r\n")
    runner.shell("mcopy -i FLOPPY.img AUTOEXEC.BAT ::")
    # The README's file, CR LF, in place of the one that ends in CLS.
    autoexec = [lines for kind, lines in blocks(runner.src / "docs/technician.md")
                if kind == "bat" and lines[:1] == [AUTOEXEC_BLOCK_START]]
    (runner.src / "AUTOEXEC.BAT").write_bytes(
        "".join(line + "\r\n" for line in (autoexec[0] if autoexec else [])).encode())


def on_image(runner, image, name):
    result = runner.shell(f"mtype -i {image} ::{name}")
    return result.stdout if result.returncode == 0 else None


def run_copy(runner, command, image, name, local):
    """A copy onto a disk image: the image must then hold the file's very bytes."""
    result = runner.shell(command)
    runner.ran(command, result, on_image(runner, image, name) == (runner.src / local).read_bytes())


def run_floppy_program(runner, command):
    make_floppy(runner)
    run_copy(runner, command, "FLOPPY.img", "KESPA.COM", "build/dos/KESPA.COM")


def run_floppy_autoexec(runner, command):
    run_copy(runner, command, "FLOPPY.img", "AUTOEXEC.BAT", "AUTOEXEC.BAT")


def make_usb_image(runner):
    """A stick's image as FreeDOS ships one: an MBR, one FAT16 partition from sector 63."""
    image = runner.src / "FD13LITE.img"
    sectors = 32768
    with open(image, "wb") as disk:
        disk.truncate(sectors * 512)
    check(runner.shell(f"mkfs.fat -F 16 --offset 63 FD13LITE.img {(sectors - 63) // 2} "
                       ">/dev/null").returncode == 0, "mkfs.fat made no partition")
    entry = struct.pack("<B3sB3sII", 0x80, b"\0\0\0", 0x06, b"\0\0\0", 63, sectors - 63)
    with open(image, "r+b") as disk:
        disk.seek(446)
        disk.write(entry)
        disk.seek(510)
        disk.write(b"\x55\xaa")
    # What the guide says of the image without the offset.
    plain = runner.shell("mcopy -i FD13LITE.img build/dos/KESPA.COM ::")
    check(plain.returncode != 0 and b"non DOS media" in plain.stderr,
          f"mcopy without the offset: status {plain.returncode}, {plain.stderr!r}")


def run_usb_copy(runner, command):
    make_usb_image(runner)
    run_copy(runner, command, "FD13LITE.img@@32256", "KESPA.COM", "build/dos/KESPA.COM")


def run_usb_listing(runner, command):
    result = runner.shell(command)
    runner.ran(command, result, re.search(rb"^KESPA\s+COM\s", result.stdout, re.MULTILINE)
               is not None)


def static_folder(command):
    """The static build's folder a command names: build-static or build-static-arm64."""
    return re.search(r"build-static[\w-]*", command).group(0)


def run_static_configure(runner, command):
    shutil.rmtree(runner.src / static_folder(command), ignore_errors=True)
    runner.ran(command, runner.shell(command))


def run_static_build(runner, command, machine=b""):
    """The static program, for this machine or the one whose `file` word is machine."""
    folder = static_folder(command)
    result = runner.shell(command)
    program = runner.src / folder / "kespa"
    kind = runner.shell(f"file -L {folder}/kespa").stdout
    runner.ran(command, result, program.is_file() and b"statically linked" in kind
               and machine in kind)
    runner.static_size = program.stat().st_size if program.is_file() else 0


def run_strip(runner, command):
    """Smaller after the strip; this machine's program still runs, another's is stripped."""
    folder = static_folder(command)
    result = runner.shell(command)
    program = runner.src / folder / "kespa"
    smaller = program.is_file() and program.stat().st_size < getattr(runner, "static_size", 0)
    if folder == "build-static":
        works = runner.shell(f"{folder}/kespa --version").returncode == 0
    else:
        works = b", stripped" in runner.shell(f"file -L {folder}/kespa").stdout
    runner.ran(command, result, smaller and works)


def run_arm64_package(runner, command):
    """scripts/deb-arm64: build-arm64/kespa_VERSION_arm64.deb, for arm64, its program an
    aarch64 one."""
    result = runner.shell(command)
    deb = f"build-arm64/kespa_{version_of(runner.src)}_arm64.deb"
    architecture = runner.shell(f"dpkg-deb -f {deb} Architecture").stdout.strip()
    runner.shell(f"rm -rf arm64-root && dpkg-deb -x {deb} arm64-root")
    kind = runner.shell("file -b arm64-root/usr/bin/kespa").stdout
    runner.ran(command, result, architecture == b"arm64" and b"ARM aarch64" in kind)


def run_signing_key(runner, command):
    shutil.rmtree(runner.src / "lab-key", ignore_errors=True)
    result = runner.shell(command)
    key = runner.src / "lab-key/kespa-signing.key"
    der = runner.shell("openssl x509 -inform DER -in lab-key/kespa-signing.cer -noout")
    runner.ran(command, result, key.is_file() and key.stat().st_mode & 0o077 == 0
               and der.returncode == 0)


def run_signed_configure(runner, command):
    shutil.rmtree(runner.src / "build-signed", ignore_errors=True)
    runner.ran(command, runner.shell(command))


def run_signed_build(runner, command):
    """The signed program verifies with the certificate, the zip holds it and the
    certificate, and no package holds the private key."""
    result = runner.shell(command, limit=900)
    built = runner.src / "build-signed"
    verified = runner.shell("sbverify --cert lab-key/kespa-signing.crt "
                            "build-signed/uefi/signed/KESPA.EFI")
    archive = built / "KESPA-EFI.ZIP"
    listing = zipfile.ZipFile(archive).namelist() if archive.is_file() else []
    key = (runner.src / "lab-key/kespa-signing.key").read_bytes()
    packages = [built / name for name in ("KESPA-EFI.ZIP", "KESPA-USB.IMG",
                                          "KESPA-USB-SB.IMG")]
    runner.ran(command, result, verified.returncode == 0 and "EFI/KESPA/KESPA.CER" in listing
               and all(package.is_file() for package in packages)
               and not any(key in package.read_bytes() for package in packages))


def run_demo(runner, command, said):
    result = runner.shell(command, limit=900)
    runner.ran(command, result, said in result.stdout)
    print(result.stdout.decode("utf-8", "replace")[-600:])


DEMO_VM = b"restarted by its watchdog"
DEMO_UEFI = b"The firmware's watchdog reset the emulated PC"

# Commands run here, as written, each with what must come of it.
RUN_HERE = {
    "scripts/kespa 10": run_first,
    "kespa --last": run_last,
    "kespa --help": run_help,
    "kespa --version": run_version,
    "sed 's/\\r$//' wdt.log | tr '\\r' '\\n'": run_log_reading,
    "mcopy -i FLOPPY.img build/dos/KESPA.COM ::": run_floppy_program,
    "mcopy -o -i FLOPPY.img AUTOEXEC.BAT ::": run_floppy_autoexec,
    "mcopy -i FD13LITE.img@@32256 build/dos/KESPA.COM ::": run_usb_copy,
    "mdir -i FD13LITE.img@@32256 ::": run_usb_listing,
    "cmake -S . -B build-static -DKESPA_STATIC=ON -DKESPA_TESTS=OFF -DKESPA_DOS=OFF":
        run_static_configure,
    "cmake --build build-static --target kespa": run_static_build,
    "strip build-static/kespa": run_strip,
    "scripts/deb-arm64": run_arm64_package,
    "cmake -S . -B build-static-arm64 --toolchain cmake/aarch64-linux-gnu.cmake "
    "-DKESPA_STATIC=ON -DKESPA_TESTS=OFF": run_static_configure,
    "cmake --build build-static-arm64 --target kespa":
        lambda runner, command: run_static_build(runner, command, b"ARM aarch64"),
    "aarch64-linux-gnu-strip build-static-arm64/kespa": run_strip,
    "scripts/demo-vm 10": lambda runner, command: run_demo(runner, command, DEMO_VM),
    "scripts/demo-vm --driver softdog 5": lambda runner, command: run_demo(runner, command,
                                                                          DEMO_VM),
    "scripts/demo-uefi 10": lambda runner, command: run_demo(runner, command, DEMO_UEFI),
    "scripts/make-signing-key lab-key": run_signing_key,
    "cmake -S . -B build-signed -DKESPA_SIGNING_KEY=lab-key/kespa-signing.key "
    "-DKESPA_SIGNING_CERT=lab-key/kespa-signing.crt": run_signed_configure,
    "cmake --build build-signed": run_signed_build,
}
# Run beside the others, each on a thread of its own: they boot virtual machines.
BESIDE = ["scripts/demo-vm 10", "scripts/demo-uefi 10"]
AFTER_BESIDE = ["scripts/demo-vm --driver softdog 5"]


def slug(heading):
    """A heading's anchor as GitHub makes it."""
    return re.sub(r"[^\w\- ]", "", heading.strip().lower()).replace(" ", "-")


def anchors(document):
    text = re.sub(r"^```.*?^```", "", document.read_text(), flags=re.MULTILINE | re.DOTALL)
    return {slug(heading) for heading in re.findall(r"^#+ (.*)$", text, re.MULTILINE)}


def check_links(source):
    """Every link between the documents reaches a file, and a heading where it names one."""
    for document in documents(source):
        text = re.sub(r"`[^`\n]*`", "", document.read_text())
        for target in re.findall(r"\]\(([^)\s]+)\)", text):
            if re.match(r"[a-z]+:", target):
                continue
            path, _, anchor = target.partition("#")
            linked = (document.parent / path).resolve() if path else document
            name = document.relative_to(source)
            if not check(linked.exists(), f"{name}: the link {target} reaches no file"):
                continue
            if anchor:
                check(linked.suffix == ".md" and anchor in anchors(linked),
                      f"{name}: the link {target} names no heading of {path or name}")


def check_autoexec(source, found):
    """The guide's AUTOEXEC.BAT is the file freedos.reset_10 boots."""
    tree = ast.parse((source / "tests/dos/freedos_tests.py").read_text())
    tested = None
    for node in tree.body:
        if isinstance(node, ast.Assign) and getattr(node.targets[0], "id", "") == "README_AUTOEXEC":
            tested = ast.literal_eval(node.value)
    blocks_found = [lines for _, kind, _, lines in found
                    if kind == "bat" and lines[:1] == [AUTOEXEC_BLOCK_START]]
    check(blocks_found and tested is not None and blocks_found[0] == tested,
          f"the guide's AUTOEXEC.BAT {blocks_found[:1]} is not freedos.reset_10's {tested}")


def main():
    parser = argparse.ArgumentParser()
    for option in ["source", "work", "compiler", "cmake"]:
        parser.add_argument(f"--{option}", required=True)
    parser.add_argument("--list", action="store_true", help="only list the commands")
    parser.add_argument("--only", help="run only the commands this pattern finds (and the "
                        "first, which builds kespa), to try a change quickly")
    args = parser.parse_args()
    source = Path(args.source)
    found = collect(source)
    given = [command for _, _, command, _ in found]
    for name, kind, command, _ in found:
        known = command in RUN_HERE or command in ELSEWHERE
        check(known, f"{name}: `{command}` ({kind}) is neither run by this test nor named in "
              "its ELSEWHERE with the reason it cannot run here")
        if args.list:
            print(f"{name}: {command}\n    "
                  f"{'run here' if command in RUN_HERE else ELSEWHERE.get(command, '?')}")
    for command in list(RUN_HERE) + list(ELSEWHERE):
        check(command in given, f"`{command}` is named here but no document gives it")
    check_autoexec(source, found)
    check_links(source)
    if args.list:
        return report()

    work = Path(args.work)
    work.mkdir(parents=True, exist_ok=True)
    src = work / "src"
    tracked_copy(args.source, src)
    environment = dict(environment_for_the_user(args.cmake, args.compiler),
                       KESPA_WATCHDOG_DEVICE=ABSENT_DEVICE, KESPA_RECORD=str(src / "last-run"),
                       XDG_CACHE_HOME=os.environ.get("XDG_CACHE_HOME",
                                                     str(Path.home() / ".cache")))
    runner = Runner(src, work, environment)
    order = list(dict.fromkeys(command for command in given if command in RUN_HERE))
    if args.only:
        order = [command for command in order
                 if command == order[0] or re.search(args.only, command)]
    beside = []
    for command in order:
        if command in BESIDE:
            thread = threading.Thread(target=RUN_HERE[command], args=(runner, command))
            thread.start()
            beside.append(thread)
        elif command not in AFTER_BESIDE:
            if command.startswith("mcopy") and not (src / "build/dos/KESPA.COM").is_file():
                check(runner.shell("cmake --build build --target kespa_dos").returncode == 0,
                      "KESPA.COM did not build in the copy")
            RUN_HERE[command](runner, command)
    for thread in beside:
        thread.join()
    for command in order:
        if command in AFTER_BESIDE:
            RUN_HERE[command](runner, command)
    status = report()
    if status == 0:
        print(f"{len(order)} commands ran as written; {len(set(given) - set(order))} are named "
              "with the reason they cannot run here")
    return status


if __name__ == "__main__":
    sys.exit(main())
