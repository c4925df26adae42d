#!/usr/bin/env python3
"""The packages as a technician gets them: KESPA.ZIP for FreeDOS and the Debian package.

    package_tests.py CASE --source DIR --build DIR --work DIR --version X.Y.Z [...]

CASE is one of the functions named case_*. Each works in its own folder under --work and
exits 0 when every check passed; a tool it needs that is missing fails it.
"""

import argparse
import datetime
import gzip
import io
import os
import re
import shutil
import subprocess
import sys
import zipfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "harness"))
from checks import check, report  # noqa: E402
from dosbox_session import Session, statuses  # noqa: E402

# The usage as KESPA.COM writes it (CR LF) and as the Linux kespa does (LF).
USAGE = b"\r\nCommand Line Error: \r\nFormat: KESPA <secs>  i.e KESPA 10"
LINUX_USAGE = USAGE.replace(b"\r\n", b"\n")
TIME = rb"\d\d:\d\d:\d\d"

# The FreeDOS layout: every file the package must hold, and nothing else.
FREEDOS_FILES = {"APPINFO/KESPA.LSM", "BIN/KESPA.COM", "DOC/KESPA/KESPA.TXT",
                 "DOC/KESPA/LICENSE.TXT", "SOURCE/KESPA/SOURCES.ZIP"}
FREEDOS_TEXTS = ["APPINFO/KESPA.LSM", "DOC/KESPA/KESPA.TXT", "DOC/KESPA/LICENSE.TXT"]
LSM_FIELDS = ["Title", "Version", "Entered-date", "Description", "Keywords", "Author",
              "Maintained-by", "Primary-site", "Platforms", "Copying-policy"]
# The characters DOS allows in a short name besides letters and digits.
SHORT_NAME = re.compile(r"[A-Z0-9_$~!#%&'(){}@^`-]{1,8}(\.[A-Z0-9_$~!#%&'(){}@^`-]{1,3})?")

# The sources a rebuild cannot do without.
NEEDED_SOURCES = ["CMakeLists.txt", "LICENSE", "app/entry.cpp", "platform/services.h",
                  "platform/dos/CMakeLists.txt", "platform/dos/kespa.ld",
                  "platform/portable/format.cpp", "platform/posix/start.cpp",
                  "packaging/CMakeLists.txt", "packaging/make_freedos_zip.py"]

DEB_FILES = {"./usr/bin/kespa": "-rwxr-xr-x",
             "./usr/share/man/man1/kespa.1.gz": "-rw-r--r--",
             "./usr/share/doc/kespa/copyright": "-rw-r--r--",
             "./usr/share/doc/kespa/changelog.gz": "-rw-r--r--",
             "./usr/lib/systemd/system/kespa-verdict.service": "-rw-r--r--",
             "./usr/lib/kespa/kespa-verdict-once": "-rwxr-xr-x"}
MAN_SECTIONS = ["NAME", "SYNOPSIS", "DESCRIPTION", "EXIT STATUS", "ENVIRONMENT", "FILES",
                "NOTES", "EXAMPLES"]
# What the program prints, as the man page must show it.
MAN_MESSAGES = ["Command Line Error:", "Format: KESPA <secs>  i.e KESPA 10",
                "Delay Value greater than 255, truncating to 255 seconds.",
                "Watch Dog Timer Tickle Test", "System will REBOOT in 10 seconds",
                "Start Time   12:00:00", "INT 15 function C3 01 failed CF = 1",
                "WDT FAILED   12:00:11", "Waiting 5 more seconds:", "             12:00:17"]


def run(command, **options):
    """Runs a command, bounded; its output goes to ours; a failure ends the case."""
    print("+", " ".join(str(part) for part in command), flush=True)
    result = subprocess.run([str(part) for part in command], stdin=subprocess.DEVNULL,
                            timeout=options.pop("limit", 600), **options)
    if result.returncode != 0:
        check(False, f"{command[0]} ended with status {result.returncode}")
        sys.exit(report())
    return result


def output_of(command, **options):
    return run(command, capture_output=True, **options).stdout.decode()


def fresh(path):
    shutil.rmtree(path, ignore_errors=True)
    path.mkdir(parents=True)
    return path


def need(tool):
    if shutil.which(tool) is None:
        check(False, f"{tool} is not installed (scripts/test-packages lists it)")
        sys.exit(report())


# KESPA.ZIP

def check_text(name, data):
    """DOS text: CR LF line ends only, ASCII, no line wider than 79 columns."""
    check(data.endswith(b"\r\n"), f"{name} does not end with CR LF")
    check(b"\n" not in data.replace(b"\r\n", b""), f"{name} has a bare LF")
    check(b"\r" not in data.replace(b"\r\n", b""), f"{name} has a bare CR")
    check(all(32 <= byte < 127 or byte in b"\r\n" for byte in data),
          f"{name} is not plain ASCII")
    # A full 80-column line makes the DOS console wrap into an empty line.
    widest = max(len(line) for line in data.split(b"\r\n"))
    check(widest <= 79, f"{name} has a line of {widest} columns")


def check_lsm(data, version):
    lines = data.decode("ascii", "replace").split("\r\n")[:-1]
    check(lines[:1] == ["Begin3"] and lines[-1:] == ["End"],
          f"the LSM does not run from Begin3 to End: {lines[:1]} .. {lines[-1:]}")
    fields = [re.match(r"([A-Za-z-]+):\s+(\S.*)$", line) for line in lines[1:-1]]
    check(all(fields), f"the LSM has lines that are no field with a value: {lines}")
    names = [field.group(1) for field in fields if field]
    check(names == LSM_FIELDS, f"LSM fields {names}, expected {LSM_FIELDS}")
    values = {field.group(1): field.group(2) for field in fields if field}
    check(values.get("Version") == version,
          f"the LSM says version {values.get('Version')}, the build is {version}")
    try:
        datetime.date.fromisoformat(values.get("Entered-date", ""))
    except ValueError:
        check(False, f"Entered-date {values.get('Entered-date')!r} is not YYYY-MM-DD")
    check(values.get("Copying-policy") == "MIT", "the LSM does not name the MIT licence")


def check_sources(data, source_root, packed_at):
    """SOURCES.ZIP: the sources under their own names, each as it is in the tree (a file
    edited after the packing is not compared)."""
    with zipfile.ZipFile(io.BytesIO(data)) as sources:
        check(sources.testzip() is None, "SOURCES.ZIP is damaged")
        names = sources.namelist()
        for name in NEEDED_SOURCES:
            check(name in names, f"SOURCES.ZIP lacks {name}")
        check(not any(name.startswith(("/", "../")) or "/../" in name or
                      name.startswith(("build", ".git")) for name in names),
              f"SOURCES.ZIP holds names outside the sources: {names}")
        check(all(info.compress_type == zipfile.ZIP_DEFLATED for info in sources.infolist()),
              "SOURCES.ZIP has entries that are not deflated")
        changed = [name for name in names
                   if (source_root / name).is_file()
                   and (source_root / name).stat().st_mtime < packed_at
                   and sources.read(name) != (source_root / name).read_bytes()]
        check(not changed, f"SOURCES.ZIP differs from the source tree in {changed}")


def case_freedos_contents(args):
    """Names, layout, compression, line ends, LSM, and the built KESPA.COM itself."""
    with zipfile.ZipFile(args.zip) as package:
        check(package.testzip() is None, "KESPA.ZIP is damaged")
        infos = package.infolist()
        names = [info.filename for info in infos]
        files = {info.filename for info in infos if not info.is_dir()}
        check(files == FREEDOS_FILES,
              f"KESPA.ZIP holds {sorted(files)}, expected {sorted(FREEDOS_FILES)}")
        for name in names:
            parts = name.rstrip("/").split("/")
            check(all(SHORT_NAME.fullmatch(part) for part in parts),
                  f"{name} is not an upper-case 8.3 name")
        check(len(set(name.upper() for name in names)) == len(names),
              "KESPA.ZIP holds names that differ in case only")
        for info in infos:
            if not info.is_dir():
                check(info.compress_type == zipfile.ZIP_DEFLATED, f"{info.filename} is not deflated")
        if files != FREEDOS_FILES:
            return
        for name in FREEDOS_TEXTS:
            check_text(name, package.read(name))
        check_lsm(package.read("APPINFO/KESPA.LSM"), args.version)
        check(package.read("BIN/KESPA.COM") == Path(args.program).read_bytes(),
              "the packaged KESPA.COM is not the built one")
        licence = (Path(args.source) / "LICENSE").read_bytes().replace(b"\n", b"\r\n")
        check(package.read("DOC/KESPA/LICENSE.TXT") == licence,
              "LICENSE.TXT is not the licence with CR LF line ends")
        check(b"Copyright (c) 2026 the kespa developers" in licence, "the licence lacks its notice")
        manual = package.read("DOC/KESPA/KESPA.TXT")
        check(f"Version {args.version}\r\n".encode() in manual,
              "the manual does not give the version")
        check_sources(package.read("SOURCE/KESPA/SOURCES.ZIP"), Path(args.source),
                      Path(args.zip).stat().st_mtime)


def case_freedos_rebuild(args):
    """The packaged sources alone build the packaged KESPA.COM, byte for byte."""
    work = fresh(Path(args.work) / "rebuild")
    with zipfile.ZipFile(args.zip) as package:
        (work / "SOURCES.ZIP").write_bytes(package.read("SOURCE/KESPA/SOURCES.ZIP"))
        packaged = package.read("BIN/KESPA.COM")
    with zipfile.ZipFile(work / "SOURCES.ZIP") as sources:
        sources.extractall(work / "src")
    build = work / "build"
    run(["cmake", "-S", work / "src", "-B", build, "-G", args.generator,
         f"-DCMAKE_CXX_COMPILER={args.compiler}", "-DKESPA_TESTS=OFF"])
    run(["cmake", "--build", build, "--target", "kespa_dos"])
    check((build / "dos" / "KESPA.COM").read_bytes() == packaged,
          "KESPA.COM rebuilt from SOURCES.ZIP differs from the packaged one")


def case_freedos_dosbox(args):
    """KESPA from the unpacked package, found along PATH as after an install."""
    need("dosbox")
    session = Session(Path(args.work) / "dosbox")
    with zipfile.ZipFile(args.zip) as package:
        package.extractall(session.drive)
    session.add("PATH C:\\BIN;Z:\\", "CD \\DOC\\KESPA", "KESPA > C:\\USAGE.TXT")
    session.record_status("C:\\STATUS.TXT")
    session.add("KESPA 0 > C:\\RUN.TXT")
    session.record_status("C:\\STATUS.TXT")
    session.run(limit=60)
    print(f"DOSBox ran {session.seconds:.1f} s")

    def written(name):
        data = session.file(name)
        return data if check(data is not None, f"{name} was not written") else b""

    ended = statuses(written("STATUS.TXT").decode("ascii", "replace"))
    check(ended == [1, 3], f"ERRORLEVELs {ended}, expected 1 (usage) and 3 (refused)")
    check(written("USAGE.TXT") == USAGE, f"KESPA with no argument wrote {written('USAGE.TXT')!r}")
    # A delay of 0 is refused before the BIOS: the reason line, and the countdown runs out.
    whole_run = re.compile(
        rb"\r\nWatch Dog Timer Tickle Test\r\n\r\nSystem will REBOOT in 00 seconds"
        rb"\r\nStart Time   " + TIME + rb"\r\n\r\nINT 15 function C3 01 failed CF = 1\r\n"
        rb"AH = 06h: [^\r\n]*\r\n"
        rb"(Tickling WDT " + TIME + rb"\r)+WDT FAILED   " + TIME + rb"\r\n"
        rb"Waiting 5 more seconds:\r\n(             " + TIME + rb"\r)+\Z")
    output = written("RUN.TXT")
    check(whole_run.fullmatch(output),
          f"KESPA 0 did not run to the failure report: {output[:200]!r} .. {output[-200:]!r}")


# The same bytes on any day

REPRODUCED = ["dos/KESPA.COM", "KESPA.ZIP", "uefi/KESPA.EFI", "KESPA-EFI.ZIP", "KESPA-USB.IMG"]
# A day far from today and from the last commit: 2023-11-14 22:13:20 UTC.
GIVEN_EPOCH = 1700000000
GIVEN_DAY = (2023, 11, 14)


def reproduced_build(args, build, environment):
    """Configures and builds what a technician gets for DOS and UEFI; returns their bytes."""
    run(["cmake", "-S", args.source, "-B", build, "-G", args.generator,
         f"-DCMAKE_CXX_COMPILER={args.compiler}", "-DKESPA_TESTS=OFF"],
        env=environment, stdout=subprocess.DEVNULL)
    return rebuilt(build, environment)


def rebuilt(build, environment):
    run(["cmake", "--build", build, "--target", "kespa_freedos_package", "kespa_uefi_package",
         "kespa_uefi_stick"],
        env=environment, stdout=subprocess.DEVNULL)
    return {name: (build / name).read_bytes() for name in REPRODUCED}


def zip_days(data):
    with zipfile.ZipFile(io.BytesIO(data)) as package:
        return {info.date_time[:3] for info in package.infolist()}


def compare_builds(first, second, what):
    for name in REPRODUCED:
        check(first[name] == second[name], f"{name} differs between {what}")


def case_reproducible(args):
    """Builds configured 40 days apart (libfaketime), two rebuilds of one folder, and a
    build with SOURCE_DATE_EPOCH: the same sources give the same KESPA.COM, KESPA.ZIP,
    KESPA.EFI, KESPA-EFI.ZIP and KESPA-USB.IMG, dated by the last commit or SOURCE_DATE_EPOCH."""
    work = fresh(Path(args.work) / "reproducible")
    if not check(Path(args.faketime).is_file(), f"{args.faketime}: install libfaketime"):
        return
    commit = subprocess.run(["git", "-C", args.source, "log", "-1", "--format=%ct"],
                            capture_output=True, text=True)
    if not check(commit.returncode == 0, f"{args.source} has no last commit: {commit.stderr}"):
        return
    commit_day = datetime.datetime.fromtimestamp(int(commit.stdout), datetime.timezone.utc)
    environment = {key: value for key, value in os.environ.items()
                   if key not in ("SOURCE_DATE_EPOCH", "FAKETIME", "LD_PRELOAD")}

    today = reproduced_build(args, work / "today", environment)
    later = reproduced_build(args, work / "later", dict(
        environment, LD_PRELOAD=args.faketime, FAKETIME="+40d", FAKETIME_DONT_FAKE_MONOTONIC="1"))
    compare_builds(today, later, "a build today and one 40 days later")
    check(zip_days(today["KESPA.ZIP"]) == {commit_day.timetuple()[:3]},
          f"KESPA.ZIP's dates {zip_days(today['KESPA.ZIP'])} are not the last commit's, "
          f"{commit_day:%Y-%m-%d}")
    lsm = (work / "today/packaging/freedos/KESPA.LSM").read_text()
    check(f"Entered-date:   {commit_day:%Y-%m-%d}\n" in lsm,
          f"the LSM's Entered-date is not the last commit's day, {commit_day:%Y-%m-%d}: {lsm}")

    # Two rebuilds of the same folder, everything built again.
    for number in (1, 2):
        run(["cmake", "--build", work / "today", "--target", "clean"], env=environment,
            stdout=subprocess.DEVNULL)
        compare_builds(today, rebuilt(work / "today", environment), f"a build and rebuild {number}")

    given = reproduced_build(args, work / "given", dict(environment,
                                                        SOURCE_DATE_EPOCH=str(GIVEN_EPOCH)))
    check(given["dos/KESPA.COM"] == today["dos/KESPA.COM"],
          "SOURCE_DATE_EPOCH changed KESPA.COM")
    check(given["KESPA-USB.IMG"] != today["KESPA-USB.IMG"],
          "SOURCE_DATE_EPOCH did not reach KESPA-USB.IMG's time stamps")
    for name in ["KESPA.ZIP", "KESPA-EFI.ZIP"]:
        check(zip_days(given[name]) == {GIVEN_DAY},
              f"{name}'s dates {zip_days(given[name])} are not SOURCE_DATE_EPOCH's {GIVEN_DAY}")
    for name in REPRODUCED:
        print(f"{name}: {len(today[name])} bytes, the same in every build")


# The Debian package

# What `file` says of a program built for each Debian architecture.
MACHINE_WORDS = {"amd64": "x86-64", "arm64": "ARM aarch64"}
TOOLCHAINS = {"arm64": "cmake/aarch64-linux-gnu.cmake"}


def cache_entry(build, name):
    for line in (build / "CMakeCache.txt").read_text().splitlines():
        if line.startswith(name + ":"):
            return line.split("=", 1)[1]
    return None


def case_cross_build(args):
    """A build for another architecture configured as a user does, with the toolchain file
    alone: everything builds, KESPA.COM with an x86 g++ of its own, byte for byte the one of
    this machine's build, the program for that architecture and its package named so.
    Without an x86 g++ at hand KESPA.COM is left out, said at the configure, unless it is
    asked for: then the configure fails and says why."""
    work = fresh(Path(args.work) / f"cross-{args.architecture}")
    toolchain = Path(args.source) / TOOLCHAINS[args.architecture]
    build = work / "build"
    run(["cmake", "-S", args.source, "-B", build, "-G", args.generator,
         "--toolchain", toolchain, "-DKESPA_TESTS=OFF"], stdout=subprocess.DEVNULL)
    check(cache_entry(build, "KESPA_DOS") == "ON" and "x86" in
          (cache_entry(build, "KESPA_DOS_CXX_COMPILER") or ""),
          f"KESPA.COM is not built with an x86 g++: KESPA_DOS={cache_entry(build, 'KESPA_DOS')}, "
          f"KESPA_DOS_CXX_COMPILER={cache_entry(build, 'KESPA_DOS_CXX_COMPILER')}")
    run(["cmake", "--build", build], stdout=subprocess.DEVNULL)
    check((build / "dos/KESPA.COM").is_file() and
          (build / "dos/KESPA.COM").read_bytes() == Path(args.program).read_bytes(),
          "the cross build's KESPA.COM is not this machine's build's")
    kind = output_of(["file", "-b", build / "kespa"])
    check(f", {MACHINE_WORDS[args.architecture]}," in kind, f"kespa is {kind.strip()}")
    run(["cpack", "--config", build / "CPackConfig.cmake", "-B", work / "packages"],
        stdout=subprocess.DEVNULL)
    debs = sorted(path.name for path in (work / "packages").glob("*.deb"))
    check(debs == [f"kespa_{args.version}_{args.architecture}.deb"], f"cpack made {debs}")

    for asked, status_wanted, said in [
            ([], 0, "KESPA.COM is not built: no g++ at hand compiles for x86"),
            (["-DKESPA_DOS=ON"], 1, "KESPA_DOS is on, but no g++ at hand compiles for x86")]:
        bare = work / ("bare-asked" if asked else "bare")
        result = subprocess.run(
            ["cmake", "-S", args.source, "-B", bare, "-G", args.generator, "--toolchain",
             toolchain, "-DKESPA_TESTS=OFF", "-DKESPA_DOS_CXX_COMPILER="] + asked,
            capture_output=True, text=True, timeout=300, stdin=subprocess.DEVNULL)
        shown = " ".join((result.stdout + result.stderr).split())
        check(result.returncode == status_wanted and said in shown,
              f"without an x86 g++, {asked or 'by default'}: status {result.returncode}, "
              f"not {status_wanted} with {said!r}: {shown[-400:]}")
        if not asked:
            check(cache_entry(bare, "KESPA_DOS") == "OFF", "KESPA_DOS is not off by default")


def native(args):
    return args.architecture == output_of(["dpkg", "--print-architecture"]).strip()


def deb_paths(args):
    work = Path(args.work) / ("deb" if native(args) else f"deb-{args.architecture}")
    return work, work / "build", work / "packages", work / "root", work / "prefix"


def case_deb_build(args):
    """Builds kespa without sanitizers as a user would, then the .deb and an install; for
    another architecture, with the project's own cross command (scripts/deb-ARCH)."""
    work, build, packages, root, prefix = deb_paths(args)
    fresh(work)
    if native(args):
        run(["cmake", "-S", args.source, "-B", build, "-G", args.generator,
             f"-DCMAKE_CXX_COMPILER={args.compiler}", "-DCMAKE_BUILD_TYPE=Release",
             "-DKESPA_TESTS=OFF", "-DKESPA_DOS=OFF"])
        run(["cmake", "--build", build])
        run(["cpack", "--config", build / "CPackConfig.cmake", "-B", packages])
    else:
        run([Path(args.source) / "scripts" / f"deb-{args.architecture}", build])
        packages.mkdir()
        for deb in build.glob("*.deb"):
            deb.rename(packages / deb.name)
    run(["cmake", "--install", build, "--prefix", prefix])
    debs = list(packages.glob("*.deb"))
    if check(len(debs) == 1, f"cpack made {debs}, not one .deb"):
        run(["dpkg-deb", "-x", debs[0], root])


def the_deb(args):
    work, build, packages, root, prefix = deb_paths(args)
    architecture = args.architecture
    deb = packages / f"kespa_{args.version}_{architecture}.deb"
    if not check(deb.exists(), f"{deb.name} was not made: {list(packages.glob('*'))}"):
        sys.exit(report())
    return deb, architecture


def case_deb_contents(args):
    """The control fields, the file list with owners and modes, the program itself."""
    work, build, packages, root, prefix = deb_paths(args)
    deb, architecture = the_deb(args)
    fields = {}
    for name in ["Package", "Version", "Architecture", "Maintainer", "Depends", "Section",
                 "Description"]:
        fields[name] = output_of(["dpkg-deb", "-f", deb, name]).strip()
    check(fields["Package"] == "kespa", f"Package: {fields['Package']}")
    check(fields["Version"] == args.version, f"Version: {fields['Version']}, not {args.version}")
    check(fields["Architecture"] == architecture, f"Architecture: {fields['Architecture']}")
    check(re.fullmatch(r"[^<>]+ <[^<>@\s]+@[^<>@\s]+>", fields["Maintainer"]),
          f"Maintainer: {fields['Maintainer']!r} is no name and address")
    check(re.search(r"\blibc6\b", fields["Depends"]), f"Depends: {fields['Depends']!r}")
    check(fields["Section"] == "admin", f"Section: {fields['Section']}")
    description = fields["Description"].split("\n")
    check(len(description) > 2 and all(len(line) <= 80 for line in description),
          f"Description is not a summary and wrapped lines: {description}")

    listing = output_of(["dpkg-deb", "-c", deb]).splitlines()
    entries = {}
    for line in listing:
        mode, owner, size, day, clock, path = line.split(None, 5)
        entries[path] = (mode, owner)
    files = {path: mode for path, (mode, owner) in entries.items() if not path.endswith("/")}
    check(files == DEB_FILES, f"the .deb holds {files}, expected {DEB_FILES}")
    check(all(owner == "root/root" for mode, owner in entries.values()),
          f"the .deb has files not owned by root: {listing}")
    check(all(mode == "drwxr-xr-x" for path, (mode, owner) in entries.items()
              if path.endswith("/")), f"the .deb has folders not 0755: {listing}")

    program = root / "usr/bin/kespa"
    kind = output_of(["file", "-b", program])
    check("not stripped" not in kind, "usr/bin/kespa is not stripped")
    check(f", {MACHINE_WORDS.get(architecture, '?')}," in kind,
          f"usr/bin/kespa is not a program for {architecture}: {kind.strip()}")
    if native(args):
        # The usage path touches no watchdog; the empty setting would refuse one all the same.
        result = subprocess.run([program], capture_output=True, timeout=30,
                                env=dict(os.environ, KESPA_WATCHDOG_DEVICE=""))
        check(result.returncode == 1 and result.stdout == LINUX_USAGE,
              f"the packaged kespa without argument: status {result.returncode}, "
              f"{result.stdout!r}")

    # What cmake --install puts in place, under the chosen prefix.
    for path in ["bin/kespa", "share/man/man1/kespa.1.gz", "share/doc/kespa/copyright"]:
        check((prefix / path).is_file(), f"cmake --install did not install {path}")
    # The boot-time unit runs the command where each install put it.
    for unit, top in [(root / "usr/lib/systemd/system/kespa-verdict.service", "/usr"),
                      (prefix / "lib/systemd/system/kespa-verdict.service", str(prefix))]:
        command = re.search(r"^ExecStart=(\S+)$", unit.read_text(), re.M) if unit.is_file() else None
        check(command is not None and command.group(1) == top + "/lib/kespa/kespa-verdict-once",
              f"{unit}: ExecStart={command and command.group(1)}, not {top}/lib/kespa/...")
    check((prefix / "share/man/man1/kespa.1.gz").read_bytes() ==
          (root / "usr/share/man/man1/kespa.1.gz").read_bytes(),
          "the installed man page is not the packaged one")


def case_man_page(args):
    """The packaged page renders without a warning, in 80 columns, with every part."""
    need("man")
    need("groff")
    work, build, packages, root, prefix = deb_paths(args)
    the_deb(args)
    page = root / "usr/share/man/man1/kespa.1.gz"
    environment = dict(os.environ, MANWIDTH="80", LC_ALL="C", MAN_KEEP_FORMATTING="",
                       MANPAGER="cat", PAGER="cat")
    result = subprocess.run(["man", "--warnings", "-l", page], capture_output=True,
                            env=environment, timeout=60, stdin=subprocess.DEVNULL)
    check(result.returncode == 0, f"man -l ended with status {result.returncode}")
    check(result.stderr == b"", f"man --warnings said: {result.stderr.decode()}")
    source = gzip.decompress(page.read_bytes())
    strict = subprocess.run(["groff", "-man", "-ww", "-z"], input=source, capture_output=True,
                            timeout=60)
    check(strict.returncode == 0 and strict.stderr == b"",
          f"groff -ww said: {strict.stderr.decode()}")

    text = re.sub(r".\x08", "", result.stdout.decode("ascii", "replace"))
    lines = text.splitlines()
    check(all(len(line) <= 80 for line in lines),
          f"lines wider than 80 columns: {[line for line in lines if len(line) > 80]}")
    headings = [line for line in lines if re.fullmatch(r"[A-Z][A-Z ]+", line)]
    check(headings[:len(MAN_SECTIONS)] == MAN_SECTIONS,
          f"sections {headings}, expected {MAN_SECTIONS} first")
    check(f"kespa {args.version}" in lines[-1], f"the footer lacks the version: {lines[-1]!r}")
    stripped = [line.strip() for line in lines]
    for message in MAN_MESSAGES:
        check(message.strip() in stripped, f"the page does not show {message!r} on a line of its own")
    for word in ["COMSPEC", "PATH", "TZ", "KESPA_WATCHDOG_DEVICE", "/dev/watchdog"]:
        check(any(line.startswith(word) for line in stripped),
              f"the page does not describe {word}")


def case_deb_lintian(args):
    """Lintian's findings, all shown; errors and warnings fail."""
    need("lintian")
    deb, architecture = the_deb(args)
    result = subprocess.run(["lintian", "--tag-display-limit", "0", "--display-info", "--pedantic", deb],
                            capture_output=True, timeout=600, stdin=subprocess.DEVNULL)
    findings = result.stdout.decode().splitlines()
    print("\n".join(findings) or "lintian: no findings")
    serious = [line for line in findings if line.startswith(("E:", "W:"))]
    check(not serious, f"lintian reported errors or warnings: {serious}")
    check(result.returncode in (0, 1) and (result.returncode == 0 or findings),
          f"lintian failed: {result.stderr.decode()}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("case")
    for option in ["source", "work", "version", "generator", "compiler"]:
        parser.add_argument(f"--{option}", required=True)
    parser.add_argument("--zip")
    parser.add_argument("--program")
    parser.add_argument("--faketime", help="libfaketime.so.1, for the builds on another day")
    parser.add_argument("--architecture", help="the Debian package's (default: this machine's)")
    args = parser.parse_args()
    if not args.architecture:
        args.architecture = output_of(["dpkg", "--print-architecture"]).strip()
    case = globals().get(f"case_{args.case}")
    if case is None:
        sys.exit(f"no case {args.case!r}")
    Path(args.work).mkdir(parents=True, exist_ok=True)
    case(args)
    return report()


if __name__ == "__main__":
    sys.exit(main())
