"""One run of a program on a pseudo-terminal, read to its end: when the failure report
arrived and when the output ended (CLOCK_REALTIME), optionally read no faster than a
given number of bytes a second (a slow serial line)."""

import errno
import os
import pty
import signal
import time

REPORT = b"WDT FAILED"
# A run that has not ended by then hangs; it is killed and its end is not known.
LIMIT_SECONDS = 120


def read_pty(command, environment, rate=None):
    """Runs command on a new pty and reads it, at most rate bytes a second if given.
    Returns (failed_at, ended_at), each time.time() or None."""
    pid, master = pty.fork()
    if pid == 0:
        os.execve(command[0], command, environment)
    began = time.monotonic()
    taken = 0
    tail = b""
    failed_at = None
    ended_at = None
    while True:
        wanted = 65536
        if rate is not None:
            wanted = min(int(rate * (time.monotonic() - began)) - taken, wanted)
            if wanted < 1:
                time.sleep(0.005)
                continue
        try:
            chunk = os.read(master, wanted)
        except OSError as error:
            if error.errno != errno.EIO:
                raise
            chunk = b""
        now = time.time()
        if not chunk:
            ended_at = now
            break
        taken += len(chunk)
        if failed_at is None and REPORT in tail + chunk:
            failed_at = now
        # Enough of the end to find a report split between two reads.
        tail = (tail + chunk)[-len(REPORT):]
        if time.monotonic() - began > LIMIT_SECONDS:
            os.kill(pid, signal.SIGKILL)
            break
    os.close(master)
    os.waitpid(pid, 0)
    return failed_at, ended_at
