#!/usr/bin/env python3
"""The .COM packer (platform/dos/pack_com.py): images of the shapes that test an LZ coder
pack and come back byte for byte through the model of unpack.S's move and decoder, the
built KESPA.COM stays within 12 KiB, and its front is the built UNPACK.BIN with a header
that keeps the moved copy inside the memory it asks for. The real front runs in every
DOSBox and FreeDOS case, which all start the packed KESPA.COM."""

import argparse
import os
import random
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "platform", "dos"))
import pack_com  # noqa: E402

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAILED: " + what)


def pack(front, image, directory, kept=0x600):
    """Runs the packer on image; (exit status, packed bytes or None)."""
    paths = {name: os.path.join(directory, name) for name in ("image", "map", "out")}
    with open(paths["image"], "wb") as target:
        target.write(image)
    with open(paths["map"], "w") as target:
        target.write("                0x%016x                __kept_paragraphs = ((__memory_end + 0xf) >> 0x4)\n" % kept)
    if os.path.exists(paths["out"]):
        os.remove(paths["out"])
    done = subprocess.run([sys.executable, os.path.join(pack_com.__file__), "--front", front,
                           "--image", paths["image"], "--map", paths["map"],
                           "--output", paths["out"]], stderr=subprocess.PIPE)
    if not os.path.exists(paths["out"]):
        return done.returncode, None, done.stderr.decode()
    with open(paths["out"], "rb") as source:
        return done.returncode, source.read(), done.stderr.decode()


def header_of(packed):
    return {field: int.from_bytes(packed[pack_com.HEADER_AT + 2 * index:][:2], "little")
            for index, field in enumerate(pack_com.FIELDS)}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--front", required=True, help="the built UNPACK.BIN")
    parser.add_argument("--kespa", required=True, help="the built, packed KESPA.COM")
    options = parser.parse_args()
    generator = random.Random(20261225)
    text = b"Tickling WDT 12:00:01\r" * 40
    far_apart = bytes(generator.randrange(256) for _ in range(300))
    shapes = {
        "one byte": b"\x90",
        "a run of one byte (copies that overlap their source)": b"\0" * 5000,
        "text": text + b"WDT FAILED   12:00:12\r\n" + text,
        "a repeat exactly 4096 bytes back": far_apart + b"\0" * 3796 + far_apart,
        "a repeat 4097 bytes back (out of reach)": far_apart + b"\0" * 3797 + far_apart,
        "runs of the longest copy and one more": (b"abcdefghijklmnopqr" * 3 + b"s") * 50,
    }
    sizes = {}
    with tempfile.TemporaryDirectory() as directory:
        for name, image in shapes.items():
            status, packed, errors = pack(options.front, image, directory)
            check(status == 0 or (packed is None and "no smaller" in errors),
                  "%s: the packer failed: %s" % (name, errors.strip()))
            if packed is None:
                continue
            header = header_of(packed)
            check(pack_com.run_front(packed, header, len(image)) == image,
                  "%s: does not unpack to the image" % name)
            check(header["need_paragraphs"] * 16 >= header["moved_target_last"] + 1 +
                  pack_com.STACK_ROOM, "%s: the moved copy is outside the memory asked for" % name)
            check(header["decoder_at"] >= pack_com.LOAD + len(image),
                  "%s: the decoder is moved into the image's place" % name)
            print("%s: %d bytes packed to %d" % (name, len(image), len(packed)))
            sizes[name] = len(packed)
        # The farthest copy is used: the repeat in reach packs to copies, not literals.
        check(sizes.get("a repeat exactly 4096 bytes back", 1 << 20) + 200 <
              sizes.get("a repeat 4097 bytes back (out of reach)", 0),
              "the copy from 4096 bytes back was not used: %s" % sizes)
        # Random bytes do not pack: the packer says so and writes nothing.
        noise = bytes(generator.randrange(256) for _ in range(3000))
        status, packed, errors = pack(options.front, noise, directory)
        check(status != 0 and packed is None and "no smaller" in errors,
              "random bytes: not refused as no smaller (%d, %r)" % (status, errors))
        # An image too large for one segment with its packed copy.
        status, packed, errors = pack(options.front, b"\0" * 0xF000, directory)
        check(status != 0 and packed is None and "one segment" in errors,
              "a 60 KiB image: not refused (%d, %r)" % (status, errors))

    with open(options.kespa, "rb") as source:
        kespa = source.read()
    with open(options.front, "rb") as source:
        front = source.read()
    print("KESPA.COM: %d bytes" % len(kespa))
    check(len(kespa) <= 12 * 1024, "KESPA.COM is %d bytes, more than 12 KiB" % len(kespa))
    check(kespa[:pack_com.HEADER_AT] == front[:pack_com.HEADER_AT] and
          kespa[pack_com.HEADER_AT + 2 * len(pack_com.FIELDS):len(front)] ==
          front[pack_com.HEADER_AT + 2 * len(pack_com.FIELDS):],
          "KESPA.COM does not start with the built front")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
