#!/usr/bin/env python3
"""The documents' hand build and install, run as written on a copy of the tracked files.

    hand_build.py --source DIR --work DIR --compiler CXX --cmake CMAKE [--tree-program COM]

The copy holds what a fresh clone holds: the files git tracks, as they are in the working
tree (a file that is not added is missing, as it would be in CI). In it the README's own
order runs first: its first command, `scripts/kespa 10`, here with a delay of 3 and a
watchdog device that does not exist, so that it can never arm one; then, in the same
build/, the hand build of docs/developer.md with CMake's default generator and the README's
cpack command, which must write into build/ only. Then the hand build afresh in parallel; each
build is followed by the README's install command into a folder of its own; then a Ninja
build of the same copy.
All must give the files the documents name, the same install tree, the same kespa and
byte-identical KESPA.COM and KESPA.ZIP, and KESPA.COM must be the one of the tree under test.
The commands are read from the documents where they stand (README.md: the first command,
the package and the install; docs/developer.md: the hand build; any document: what
"`<the hand build>` also builds"), so that a command that stops working, or a document that
stops giving it, fails here.
"""

import argparse
import gzip
import os
import re
import shutil
import subprocess
import sys
import time
import zipfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "harness"))
from checks import FAILURES, check, report as report_checks  # noqa: E402

# The README's first command runs with this delay: the arming is refused (no device) and
# the countdown ends at delay + 7 s.
FIRST_DELAY = 3
ABSENT_DEVICE = "/nonexistent/watchdog"
REFUSED = b"INT 15 function C3 01 failed CF = 1"
# What the hand build must leave in build/, whatever the README says besides.
BUILT = ["kespa", "dos/KESPA.COM", "KESPA.ZIP"]
# What the install must give under its prefix, besides the README's own list.
INSTALLED = ["bin/kespa", "share/man/man1/kespa.1.gz", "share/doc/kespa/copyright",
             "share/doc/kespa/changelog.gz"]
# Settings of the caller that would change what the README's commands do.
CLEARED = ["CMAKE_GENERATOR", "CMAKE_GENERATOR_INSTANCE", "CMAKE_GENERATOR_PLATFORM",
           "CMAKE_GENERATOR_TOOLSET", "CMAKE_BUILD_PARALLEL_LEVEL", "CMAKE_BUILD_TYPE",
           "CMAKE_CONFIG_TYPE", "CMAKE_INSTALL_PREFIX", "CMAKE_INSTALL_MODE", "DESTDIR",
           "MAKEFLAGS", "MFLAGS", "MAKELEVEL", "CXXFLAGS", "CPPFLAGS", "LDFLAGS"]


def stop(message):
    check(False, message)
    sys.exit(report())


def report():
    status = report_checks()
    if status == 0:
        print("the documents' hand build and install work with every generator")
    return status


def run(command, cwd, environment, limit=600):
    """Runs a shell command as a user types it; a failure ends the test."""
    print(f"+ (in {cwd}) {command}", flush=True)
    result = subprocess.run(["sh", "-c", command], cwd=cwd, env=environment,
                            stdin=subprocess.DEVNULL, timeout=limit)
    if result.returncode != 0:
        stop(f"`{command}` ended with status {result.returncode}")


# The README

def paragraphs(text):
    """The README's paragraphs and list items, each as one line."""
    found = []
    for block in re.split(r"\n\s*\n", text):
        for item in re.split(r"\n(?=- )", block):
            found.append(" ".join(line.strip() for line in item.splitlines()))
    return found


def code_spans(text):
    return re.findall(r"`([^`\n]+)`", text)


def first_command(readme):
    """The README's first command (`scripts/kespa 10`), with the delay the test can wait for."""
    blocks = re.findall(r"```sh\n(.*?)```", readme.read_text(), re.DOTALL)
    lines = [line.split("#", 1)[0].strip() for line in (blocks[0] if blocks else "").splitlines()]
    if not lines or not re.fullmatch(r"scripts/kespa \d+", lines[0]):
        stop(f"the README's first command is no longer `scripts/kespa N`: {lines[:1]}")
    return re.sub(r"\d+$", str(FIRST_DELAY), lines[0])


def package_command(readme):
    """The README's Debian package command and the file it names."""
    found = [p for p in paragraphs(readme.read_text()) if p.startswith("- **Debian package.**")]
    spans = code_spans(found[0]) if found else []
    commands = [span for span in spans if span.startswith("cpack ")]
    debs = [span for span in spans if re.fullmatch(r"build/kespa_[^`]*\.deb", span)]
    if not commands or not debs:
        stop(f"the README no longer gives `cpack ...` and where it writes build/kespa_...deb: "
             f"{found[:1]}")
    return commands[0]


# Where the documents give the commands, under the copy's root.
GUIDE = "docs/developer.md"
DOCUMENTS = ["README.md", GUIDE, "docs/technician.md"]


def readme_commands(src):
    """The hand build, the install command and what the documents say they give."""
    readme = src / "README.md"
    text = "\n\n".join((src / name).read_text() for name in DOCUMENTS)
    found = paragraphs(text)
    by_hand = [p for p in paragraphs((src / GUIDE).read_text()) if "To build by hand" in p]
    if not by_hand:
        stop(f"{GUIDE} no longer says how to build by hand ('To build by hand')")
    spans = [span for span in code_spans(by_hand[0].split("To build by hand", 1)[1])
             if span.startswith("cmake ")]
    if not spans:
        stop(f"{GUIDE}'s hand build gives no cmake command: {by_hand[0]}")
    build = spans[0]
    tests_options = [span for span in code_spans(by_hand[0]) if span.startswith("-DKESPA_TESTS")]
    if not tests_options:
        stop(f"{GUIDE}'s hand build no longer says how to add the tests (`-DKESPA_TESTS=ON`)")

    # "`<command>` also builds `build/...`": the same command, and a file it must give.
    built = list(BUILT)
    for command, path in re.findall(r"`([^`]+)` also builds `(build/[^`]+)`", " ".join(found)):
        check(command == build, f"the documents give two hand builds: `{build}`, `{command}`")
        built.append(path.removeprefix("build/"))
    built += [p.removeprefix("build/") for p in re.findall(r"the program is then `(build/[^`]+)`",
                                                          text)]

    installs = [p for p in paragraphs(readme.read_text()) if p.startswith("- **`cmake --install")]
    if not installs:
        stop("the README no longer gives the install command ('- **`cmake --install')")
    install = code_spans(installs[0])[0]
    check("`--prefix DIR`" in installs[0], "the README no longer names --prefix DIR")
    named = [span for span in code_spans(installs[0].split(" installs ", 1)[-1]) if "/" in span]
    check(named, f"the README no longer says what the install gives: {installs[0]}")
    return build, install, sorted(set(built)), named, tests_options[0]


# The copy

def tracked_copy(source, target):
    """The tracked files as they are now; the whole tree but build folders without git."""
    shutil.rmtree(target, ignore_errors=True)
    listing = None
    if shutil.which("git") is not None:
        listing = subprocess.run(["git", "-C", source, "ls-files", "-z"], capture_output=True)
    if listing is None or listing.returncode != 0:
        print("not a git checkout: copying the tree without its build folders")
        shutil.copytree(source, target, ignore=shutil.ignore_patterns(
            "build*", ".git", "__pycache__", "*.pyc", ".cache"))
        return
    names = [name for name in listing.stdout.decode().split("\0") if name]
    copied = 0
    for name in names:
        origin = Path(source) / name
        if origin.is_file():
            (target / name).parent.mkdir(parents=True, exist_ok=True)
            shutil.copy2(origin, target / name)
            copied += 1
    print(f"copied {copied} tracked files of {source}")


def environment_for_the_user(cmake, compiler):
    environment = {key: value for key, value in os.environ.items() if key not in CLEARED}
    environment["PATH"] = f"{Path(cmake).parent}{os.pathsep}{environment.get('PATH', '')}"
    environment["CXX"] = compiler
    # One date for every package this test makes, so that they can be compared byte for byte.
    environment.setdefault("SOURCE_DATE_EPOCH", str(int(time.time())))
    return environment


# The checks

def cache_value(build, name):
    cache = (build / "CMakeCache.txt").read_text()
    match = re.search(rf"^{re.escape(name)}:[A-Z]+=(.*)$", cache, re.MULTILINE)
    return match.group(1) if match else None


def files_under(root):
    return {str(path.relative_to(root)): path for path in sorted(root.rglob("*"))
            if path.is_file()}


def without_build_paths(path, work):
    """kespa without its debug information and build id, which name the build folder."""
    stripped = work / (path.name + ".compared")
    subprocess.run(["objcopy", "--strip-debug", "--remove-section=.note.gnu.build-id",
                    path, stripped], check=True)
    data = stripped.read_bytes()
    stripped.unlink()
    return data


def check_build(build, built, name):
    for path in built:
        check((build / path).is_file(), f"{name}: the build did not make build/{path}")


def check_install(prefix, named, name):
    for path in sorted(set(named) - set(INSTALLED)):
        target = prefix / path
        if path.endswith("/"):
            check(target.is_dir() and any(target.iterdir()),
                  f"{name}: the install did not fill {path}")
        else:
            check(target.is_file(), f"{name}: the install did not give {path}")
    missing = [path for path in INSTALLED if not (prefix / path).is_file()]
    if not check(not missing, f"{name}: the install did not give {missing}"):
        return
    check(os.access(prefix / "bin/kespa", os.X_OK), f"{name}: bin/kespa is not executable")
    page = gzip.decompress((prefix / "share/man/man1/kespa.1.gz").read_bytes())
    check(b".TH KESPA 1" in page.upper(), f"{name}: kespa.1.gz is no man page of kespa(1)")
    # The usage path never reaches a watchdog; the device named does not exist all the same.
    usage = subprocess.run([prefix / "bin/kespa"], capture_output=True, timeout=30,
                           env=dict(os.environ, KESPA_WATCHDOG_DEVICE="/nonexistent/watchdog",
                                    KESPA_RECORD="/nonexistent/last-run"))
    check(usage.returncode == 1 and b"Format: KESPA <secs>" in usage.stdout,
          f"{name}: the installed kespa without argument: status {usage.returncode}, "
          f"{usage.stdout!r}")


def keep(build, prefix, kept):
    """What one build gave, for the comparisons: KESPA.COM, KESPA.ZIP and the install."""
    return {"KESPA.COM": (build / "dos/KESPA.COM").read_bytes(),
            "KESPA.ZIP": (build / "KESPA.ZIP").read_bytes(),
            "installed": {path: (file.stat().st_mode, installed_bytes(path, file, prefix, kept))
                          for path, file in files_under(prefix).items()}}


def installed_bytes(path, file, prefix, kept):
    """A file as two installs can share it: the program without its build's paths, and
    the prefix that the boot-time unit names (each install's own) as one word."""
    if path == "bin/kespa":
        return without_build_paths(file, kept)
    return file.read_bytes().replace(str(prefix).encode(), b"<prefix>")


def compare(first, second, names):
    a, b = names
    for artefact in ["KESPA.COM", "KESPA.ZIP"]:
        check(first[artefact] == second[artefact], f"{artefact} of the {a} and {b} builds differ")
    check(sorted(first["installed"]) == sorted(second["installed"]),
          f"the {a} and {b} installs differ: {sorted(first['installed'])}, "
          f"{sorted(second['installed'])}")
    for path in sorted(set(first["installed"]) & set(second["installed"])):
        check(first["installed"][path] == second["installed"][path],
              f"{path} of the {a} and {b} installs differ")


def readme_order(src, environment):
    """The README's first command in a fresh copy, as a newcomer types it first."""
    command = first_command(src / "README.md")
    if not check(not os.path.exists(ABSENT_DEVICE), f"{ABSENT_DEVICE} exists"):
        sys.exit(report())
    shutil.rmtree(src / "build", ignore_errors=True)
    # Nor this machine's own run record: the run's record goes into the copy.
    record = src / "last-run"
    print(f"+ (in {src}) KESPA_WATCHDOG_DEVICE={ABSENT_DEVICE} KESPA_RECORD={record} {command}",
          flush=True)
    started = time.monotonic()
    result = subprocess.run(["sh", "-c", command], cwd=src, capture_output=True,
                            stdin=subprocess.DEVNULL, timeout=600,
                            env=dict(environment, KESPA_WATCHDOG_DEVICE=ABSENT_DEVICE,
                                     KESPA_RECORD=str(record)))
    print(f"it ended with status {result.returncode} after {time.monotonic() - started:.1f} s")
    sys.stdout.buffer.write(result.stderr)
    check(result.returncode == 3 and REFUSED in result.stdout
          and b"Waiting 5 more seconds:" in result.stdout,
          f"`{command}` without a watchdog: status {result.returncode}, {result.stdout[-300:]!r}")
    check(record.is_file() and b"\nend " in record.read_bytes(),
          f"`{command}` left no whole run record at {record}")


def readme_package(src, environment):
    """The README's cpack command from the clone's root: the .deb and cpack's own folder go
    into build/, nothing into the clone."""
    command = package_command(src / "README.md")
    before = set(os.listdir(src))
    run(command, src, environment)
    added = sorted(set(os.listdir(src)) - before)
    check(not added, f"`{command}` wrote {added} into the clone's root")
    debs = list((src / "build").glob("kespa_*.deb"))
    check(len(debs) == 1, f"`{command}` made {debs} in build/, not one kespa_*.deb")


def hand_build(src, work, commands, environment, name, fresh=True):
    build_command, install_command, built, named, _ = commands
    if fresh:
        shutil.rmtree(src / "build", ignore_errors=True)
    run(build_command, src, environment)
    build = src / "build"
    check(cache_value(build, "CMAKE_GENERATOR") == "Unix Makefiles",
          f"{name}: the default generator was {cache_value(build, 'CMAKE_GENERATOR')}, "
          "not Unix Makefiles")
    check_build(build, built, name)
    prefix = work / f"prefix-{name}"
    shutil.rmtree(prefix, ignore_errors=True)
    run(f"{install_command} --prefix {prefix}", src, environment)
    check_install(prefix, named, name)
    if FAILURES:
        sys.exit(report())
    return keep(build, prefix, work)


def tests_build(src, commands, environment):
    """The hand build with the tests added as docs/developer.md says, with the default generator:
    the whole test tree must build, and the quick unit suites must pass in it."""
    build_command, _, _, _, option = commands
    configure, _, rest = build_command.partition("&&")
    shutil.rmtree(src / "build", ignore_errors=True)
    run(f"{configure.strip()} {option} && {rest.strip()}", src, environment, limit=900)
    check(cache_value(src / "build", "CMAKE_GENERATOR") == "Unix Makefiles",
          "tests: the default generator was not Unix Makefiles")
    run("ctest --test-dir build --output-on-failure --no-tests=error -R '^(app|format|console|replay)[.]'",
        src, environment)


def main():
    parser = argparse.ArgumentParser()
    for option in ["source", "work", "compiler", "cmake"]:
        parser.add_argument(f"--{option}", required=True)
    parser.add_argument("--tree-program", help="the tree's own KESPA.COM, when it builds one")
    parser.add_argument("--jobs", type=int, default=8)
    args = parser.parse_args()
    work = Path(args.work)
    work.mkdir(parents=True, exist_ok=True)
    src = work / "src"
    tracked_copy(args.source, src)
    commands = readme_commands(src)
    print(f"the documents' hand build: `{commands[0]}`; install: `{commands[1]}`; "
          f"it gives {commands[2]}, installs {commands[3]}")
    environment = environment_for_the_user(args.cmake, args.compiler)

    # The README's order: scripts/kespa first, then the hand build in the same build/.
    readme_order(src, environment)
    serial = hand_build(src, work, commands, environment, "serial", fresh=False)
    check(cache_value(src / "build", "KESPA_DOS") != "OFF",
          "the hand build after scripts/kespa has KESPA_DOS=OFF")
    readme_package(src, environment)
    parallel = hand_build(src, work, commands,
                          dict(environment, CMAKE_BUILD_PARALLEL_LEVEL=str(args.jobs)),
                          "parallel")
    compare(serial, parallel, ("serial", "parallel"))

    # The same sources with Ninja, in a folder outside the copy.
    ninja = work / "ninja"
    shutil.rmtree(ninja, ignore_errors=True)
    run(f"cmake -S . -B {ninja} -G Ninja >/dev/null && cmake --build {ninja}", src, environment)
    prefix = work / "prefix-ninja"
    shutil.rmtree(prefix, ignore_errors=True)
    run(f"cmake --install {ninja} --prefix {prefix}", src, environment)
    compare(serial, keep(ninja, prefix, work), ("Unix Makefiles", "Ninja"))

    if args.tree_program:
        check(serial["KESPA.COM"] == Path(args.tree_program).read_bytes(),
              f"the hand build's KESPA.COM differs from {args.tree_program}")
    with zipfile.ZipFile(src / "build/KESPA.ZIP") as package:
        check(package.read("BIN/KESPA.COM") == serial["KESPA.COM"],
              "KESPA.ZIP does not hold the KESPA.COM built beside it")
    tests_build(src, commands, dict(environment, CMAKE_BUILD_PARALLEL_LEVEL=str(args.jobs)))
    return report()


if __name__ == "__main__":
    sys.exit(main())
