"""What the Python tests and the sessions beside this file share: checks and their report, times
of day, folding repeated lines.

Imported by path: a script puts this folder on sys.path first.
"""

import itertools
import re

FAILURES = []

# A time of day as the program shows it, one group.
TIME = r"(\d\d:\d\d:\d\d)"


def check(condition, message):
    """Notes a failed check; the case goes on, so that one run shows every fault."""
    if not condition:
        FAILURES.append(message)
    return condition


def report():
    """Prints the failed checks; the exit status of the case: 0 when every check passed."""
    for failure in FAILURES:
        print("FAILED: " + failure)
    return 1 if FAILURES else 0


def seconds_of_day(text):
    """Seconds since midnight of "HH:MM:SS" (text or bytes)."""
    if isinstance(text, bytes):
        text = text.decode("ascii")
    hours, minutes, seconds = (int(part) for part in text.split(":"))
    return hours * 3600 + minutes * 60 + seconds


def after(later, earlier):
    """Seconds from the time of day earlier to later (seconds or "HH:MM:SS"), across
    midnight too."""
    if not isinstance(later, int):
        later = seconds_of_day(later)
    if not isinstance(earlier, int):
        earlier = seconds_of_day(earlier)
    return (later - earlier) % 86400


def times_in(data):
    """Every time of day shown in data (bytes), in seconds since midnight."""
    return [seconds_of_day(found) for found in re.findall(TIME.encode(), data)]


def folded(stream, chunk_size=1 << 20):
    """The bytes of a binary stream with runs of equal segments, each ending in CR or LF,
    folded into one, read in chunks: a countdown writes tens of megabytes a second."""
    out = []
    last = None
    rest = b""
    while True:
        chunk = stream.read(chunk_size)
        if not chunk:
            break
        pieces = re.split(rb"(?<=[\r\n])", rest + chunk)
        rest = pieces.pop()
        for piece, _ in itertools.groupby(pieces):
            if piece != last:
                out.append(piece)
                last = piece
    if rest and rest != last:
        out.append(rest)
    return b"".join(out)
