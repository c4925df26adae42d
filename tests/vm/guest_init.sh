#!/bin/sh
# The init of the test guest. Loads the watchdog driver, runs kespa on the serial console
# as the kernel command line asks (kespa.delay=N, kespa.holder=yes,
# kespa.heartbeat=S, kespa.grace=S) and
# reports each step on a line of its own, starting "kespa-vm: ", for the harness to read.
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev

delay=3
holder=no
heartbeat=30
grace=0
for word in $(cat /proc/cmdline); do
    case "$word" in
        kespa.delay=*) delay=${word#*=} ;;
        kespa.holder=*) holder=${word#*=} ;;
        kespa.heartbeat=*) heartbeat=${word#*=} ;;
        kespa.grace=*) grace=${word#*=} ;;
    esac
done

report() {
    echo "kespa-vm: $*"
}

watchdog_state() {
    state=$(cat /sys/class/watchdog/watchdog0/state 2>/dev/null) || state=none
    timeout=$(cat /sys/class/watchdog/watchdog0/timeout 2>/dev/null) || timeout=none
    echo "state=$state timeout=$timeout"
}

# The core first: busybox insmod resolves no dependencies. The heartbeat is the timeout
# that the open starts: a short one makes a watchdog wrongly left running by a refusal
# restart the guest within the test.
insmod /lib/modules/watchdog.ko || report "insmod watchdog.ko failed"
insmod /lib/modules/i6300esb.ko heartbeat="$heartbeat" || report "insmod i6300esb.ko failed"

if [ "$holder" = yes ]; then
    # Another process holds the device and keeps it alive, as systemd would.
    watchdog -F -T 4 -t 1 /dev/watchdog &
    holder_pid=$!
    tries=0
    while [ "$(cat /sys/class/watchdog/watchdog0/state 2>/dev/null)" != active ] &&
          [ $tries -lt 50 ]; do
        sleep 0.1
        tries=$((tries + 1))
    done
fi

report "before $(watchdog_state)"
# kespa counts whole seconds: started late in a second, it may report the failure up to a
# second early, before the emulated watchdog (delay x 1.0066 s) has fired. Starting just
# after a second turns shows the outcome the test is about.
second=$(date +%s)
while [ "$(date +%s)" = "$second" ]; do :; done
report "run kespa $delay"
/bin/kespa "$delay"
status=$?
echo
report "status=$status"
report "after $(watchdog_state)"

if [ "$holder" = yes ]; then
    if kill -0 "$holder_pid" 2>/dev/null; then
        report "holder=running"
    else
        report "holder=gone"
    fi
    # Killed without the magic close, the holder leaves its watchdog running: the
    # restart that follows shows the refused run left it armed.
    kill -9 "$holder_pid"
    report "holder=killed"
fi

if [ "$grace" -gt 0 ]; then
    report "grace $grace"
    sleep "$grace"
fi
report "poweroff"
poweroff -f
