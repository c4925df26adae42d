#!/usr/bin/env python3
"""The longest run there is, on the host: `kespa 300`, clamped to 255, end to end.

The failure report must carry the time 256 s after the start-time line, the last waiting
line 261..262 s after it, the exit status must be 3 (the arming refused) and the run must end
within 262 + 20 s. The run never reaches a watchdog: KESPA_WATCHDOG_DEVICE names a path that
does not exist.
"""
import os
import re
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'harness'))
from checks import after, folded  # noqa: E402

DELAY = 255
LIMIT = DELAY + 7 + 20


def records_of(output):
    """The folded output's records: the texts between its CRs and LFs, empty ones left out.
    The countdown writes tens of megabytes a second; only the changes were kept."""
    return [record for record in re.split(rb'[\r\n]', output) if record]


def main():
    kespa = os.path.abspath(sys.argv[1])
    work = tempfile.mkdtemp(prefix='kespa-longest-')
    device = os.path.join(work, 'no-such-watchdog')
    if os.path.exists(device):
        sys.exit(f'{device} exists: refusing to run near a watchdog device')
    environment = {key: value for key, value in os.environ.items() if key != 'COMSPEC'}
    environment.update({'KESPA_WATCHDOG_DEVICE': device, 'PATH': work, 'TZ': 'UTC0',
                        'KESPA_RECORD': os.path.join(work, 'last-run')})

    started = time.monotonic()
    process = subprocess.Popen([kespa, '300'], stdout=subprocess.PIPE, stdin=subprocess.DEVNULL,
                               env=environment, cwd=work)
    try:
        records = records_of(folded(process.stdout))
        status = process.wait(timeout=max(1, LIMIT - (time.monotonic() - started)))
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
        sys.exit(f'FAIL: still running {LIMIT} s after the start')
    wall = time.monotonic() - started
    print(f'kespa 300: exit status {status} after {wall:.1f} s, {len(records)} distinct records')

    faults = []
    if status != 3:
        faults.append(f'exit status {status}, not 3')
    if wall > LIMIT:
        faults.append(f'ended after {wall:.1f} s, more than {LIMIT} s')
    if wall < DELAY:
        faults.append(f'ended after {wall:.1f} s, before the delay had passed')
    faults += record_faults(records)
    if faults:
        for fault in faults:
            print('FAIL:', fault)
        print('records:', records[:12], '...', records[-6:])
        sys.exit(1)
    print('PASS')


def record_faults(records):
    """What is wrong with the records of the run: the notices, and the times and order of
    the start-time line, the failure report and the waiting lines."""
    faults = []
    if b'Delay Value greater than 255, truncating to 255 seconds.' not in records:
        faults.append('no clamp notice')
    if b'System will REBOOT in 255 seconds' not in records:
        faults.append('no reboot notice of 255 seconds')

    def times(prefix):
        pattern = re.compile(re.escape(prefix) + rb'([0-2][0-9]:[0-5][0-9]:[0-5][0-9])$')
        return [(i, m.group(1)) for i, r in enumerate(records) if (m := pattern.match(r))]

    starts = times(b'Start Time   ')
    failures = times(b'WDT FAILED   ')
    waiting = times(b' ' * 13)
    if len(starts) != 1 or len(failures) != 1 or not waiting:
        faults.append(f'{len(starts)} start-time lines, {len(failures)} failure reports, '
                      f'{len(waiting)} waiting lines')
    else:
        start = starts[0][1]
        failure_at = after(failures[0][1], start)
        last_at = after(waiting[-1][1], start)
        print(f'start {start.decode()}, failure report +{failure_at} s, '
              f'last waiting line +{last_at} s')
        if not 255 <= failure_at <= 257:
            faults.append(f'failure report {failure_at} s after the start, not 256 (+-1)')
        # 263 only when the start-time line was shown in the last millisecond of a second.
        if not 261 <= last_at <= 263:
            faults.append(f'last waiting line {last_at} s after the start, not 261..262')
        heading = records.index(b'Waiting 5 more seconds:') if b'Waiting 5 more seconds:' in records else -1
        if not failures[0][0] < heading < waiting[0][0] or waiting[-1][0] != len(records) - 1:
            faults.append('failure report, waiting heading and waiting lines out of order, '
                          'or something after the last waiting line')
    return faults


if __name__ == '__main__':
    main()
