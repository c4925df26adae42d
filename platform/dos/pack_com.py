#!/usr/bin/env python3
"""Packs a flat .COM image behind the unpacking front of unpack.S.

    pack_com.py --front UNPACK.BIN --image KESPA.COM.image --map KESPA.COM.map --output KESPA.COM

The image is compressed (LZSS, the format unpack.S describes, parsed for the fewest bits),
the front's header filled in, and the packed file checked by running the front's move and
decoder on a model of the program's segment: the build fails unless that gives the image
back byte for byte within the memory the front asks DOS for.
"""

import argparse
import re
import sys

LOAD = 0x100
WINDOW = 4096
SHORTEST = 3
LONGEST = 18
SEGMENT_END = 0xFFF0
# Above the moved decoder: the decoder's one push, and the word DOS leaves on the stack.
STACK_ROOM = 16
# The header's words after the front's first jump (unpack.S).
FIELDS = ["need_paragraphs", "moved_last", "moved_target_last", "moved_count", "packed_at",
          "image_end", "decoder_at"]
HEADER_AT = 2


def longest_match(data, position, chains):
    """(length, distance) of the longest copy from the window for position; (0, 0) for none.
    Every shorter length down to SHORTEST is a copy from the same distance too."""
    best = (0, 0)
    for start in reversed(chains.get(data[position:position + SHORTEST], [])):
        distance = position - start
        if distance > WINDOW:
            break
        length = 0
        while (length < LONGEST and position + length < len(data)
               and data[start + length] == data[position + length]):
            length += 1
        if length > best[0]:
            best = (length, distance)
            if length == LONGEST:
                break
    return best


def parse(data):
    """The items (a byte, or (length, distance)) that take the fewest bits."""
    chains = {}
    candidates = []
    for position in range(len(data)):
        candidates.append(longest_match(data, position, chains))
        chains.setdefault(data[position:position + SHORTEST], []).append(position)
    cost = [0] * (len(data) + 1)
    choice = [None] * len(data)
    for position in range(len(data) - 1, -1, -1):
        cost[position] = 9 + cost[position + 1]
        choice[position] = data[position]
        longest, distance = candidates[position]
        for length in range(SHORTEST, longest + 1):
            if 17 + cost[position + length] < cost[position]:
                cost[position] = 17 + cost[position + length]
                choice[position] = (length, distance)
    items = []
    position = 0
    while position < len(data):
        item = choice[position]
        items.append(item)
        position += 1 if isinstance(item, int) else item[0]
    return items


def encode(items):
    out = bytearray()
    for group in range(0, len(items), 8):
        flags = 0
        body = bytearray()
        for bit, item in enumerate(items[group:group + 8]):
            if isinstance(item, int):
                flags |= 1 << bit
                body.append(item)
            else:
                length, distance = item
                word = (distance - 1) | (length - SHORTEST) << 12
                body += word.to_bytes(2, "little")
        out.append(flags)
        out += body
    return bytes(out)


def run_front(packed, header, size):
    """The front's move and decoder on a 64 KiB model of the segment; the unpacked image."""
    memory = bytearray(0x10000)
    memory[LOAD:LOAD + len(packed)] = packed
    last, target_last, count = header["moved_last"], header["moved_target_last"], header["moved_count"]
    for step in range(count):
        memory[target_last - step] = memory[last - step]
    source, target, end = header["packed_at"], LOAD, header["image_end"]
    while target < end:
        flags = memory[source]
        source += 1
        for bit in range(8):
            if target >= end:
                break
            if flags >> bit & 1:
                memory[target] = memory[source]
                source += 1
                target += 1
                continue
            word = memory[source] | memory[source + 1] << 8
            source += 2
            start = target - (word & 0x0FFF) - 1
            for _ in range((word >> 12) + SHORTEST):
                memory[target] = memory[start]
                target += 1
                start += 1
    return bytes(memory[LOAD:LOAD + size])


def kept_paragraphs(map_path):
    with open(map_path) as source:
        match = re.search(r"0x([0-9a-fA-F]+)\s+__kept_paragraphs = ", source.read())
    if not match:
        raise SystemExit("pack_com.py: no __kept_paragraphs in " + map_path)
    return int(match.group(1), 16)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--front", required=True, help="unpack.S linked flat (UNPACK.BIN)")
    parser.add_argument("--image", required=True, help="the program's flat image")
    parser.add_argument("--map", required=True, help="the program's link map")
    parser.add_argument("--output", required=True)
    options = parser.parse_args()
    with open(options.front, "rb") as source:
        front = bytearray(source.read())
    with open(options.image, "rb") as source:
        image = source.read()

    payload = encode(parse(image))
    decoder_offset = int.from_bytes(front[HEADER_AT + 2 * FIELDS.index("decoder_at"):][:2],
                                    "little") - LOAD
    moved = len(front) - decoder_offset + len(payload)
    # Above the image's end: the decoder never writes over itself or what it has to read.
    target = (LOAD + len(image) + 15) & ~15
    header = {
        "moved_last": LOAD + len(front) + len(payload) - 1,
        "moved_target_last": target + moved - 1,
        "moved_count": moved,
        "packed_at": target + len(front) - decoder_offset,
        "image_end": LOAD + len(image),
        "decoder_at": target,
    }
    end = target + moved + STACK_ROOM
    if end > SEGMENT_END:
        raise SystemExit("pack_com.py: image and packed copy do not fit one segment")
    header["need_paragraphs"] = max(kept_paragraphs(options.map), (end + 15) >> 4)
    for index, field in enumerate(FIELDS):
        front[HEADER_AT + 2 * index:HEADER_AT + 2 * index + 2] = header[field].to_bytes(2, "little")
    packed = bytes(front) + payload
    if run_front(packed, header, len(image)) != image:
        raise SystemExit("pack_com.py: the packed file does not unpack to the image")
    if len(packed) >= len(image):
        raise SystemExit("pack_com.py: packing makes the file no smaller")
    with open(options.output, "wb") as target_file:
        target_file.write(packed)
    return 0


if __name__ == "__main__":
    sys.exit(main())
