#!/bin/sh
# The init of the test guest. Loads the watchdog driver, runs kespa on the serial console
# as the kernel command line asks and reports each step on a line of its own, starting
# "kespa-vm: ", for the harness to read. The words:
#   kespa.delay=N          the argument of kespa
#   kespa.load=M,M:P=V:P=V the modules to load in order, each with its parameters
#   kespa.device=PATH      KESPA_WATCHDOG_DEVICE (unset: kespa's default)
#   kespa.output=closed    kespa runs with its standard output closed
#   kespa.holder=yes       another process holds and feeds /dev/watchdog first
#   kespa.grace=S          seconds to wait after kespa before the poweroff
#   kespa.reboot=yes       the guest reboots: boot 1 runs kespa, boot 2 reports and
#                          reboots with "reboot -f", boot 3 reports and powers off
#   kespa.reboot=once      as yes, but boot 2 powers off after its report
#   kespa.wait=yes         wait up to 20 s for /dev/watchdog after the modules (the BMC's
#                          driver creates it once the interface has answered)
#   kespa.watch=yes        once kespa has armed a watchdog, report every watchdog in sysfs
#   kespa.signal=NAME      that moment, then kespa.signal_at=S seconds later, send kespa the
#                          signal NAME (TERM, INT, HUP, QUIT, KILL)
#   kespa.end_after=S      S seconds after the signal, report the watchdogs and power off
#                          while kespa still runs (0: kespa's run goes on)
. /lib/guest_lib.sh

delay=3
load=watchdog,i6300esb
device=
output=open
holder=no
grace=0
reboot=no
wait=no
watch=no
signal=
signal_at=3
end_after=0
read_words delay load device output holder grace reboot wait watch signal signal_at end_after

# Read from sysfs only: opening the device would start the watchdog.
watchdog_state() {
    echo "state=$(attribute state) timeout=$(attribute timeout) nowayout=$(attribute nowayout)"
}

# Beside kespa: waits for the arming (a watchdog turns active), reports the watchdogs, and
# sends the signal asked for. Each report is one write with a line end before it (kespa's
# clock line has none), so that it comes whole between two of kespa's writes.
watch_report() {
    printf '\nkespa-vm: %s\n' "$*"
}

watch_run() {
    tries=0
    while ! any_watchdog_active && [ $tries -lt 300 ]; do
        sleep 0.05
        tries=$((tries + 1))
    done
    if ! any_watchdog_active; then
        watch_report "never armed"
        return
    fi
    watch_report "armed $(watchdogs)"
    [ -n "$signal" ] || return
    sleep "$signal_at"
    kill -"$signal" "$(cat /tmp/kespa.pid)"
    watch_report "signal $signal"
    [ "$end_after" != 0 ] || return
    sleep "$end_after"
    watch_report "ended $(watchdogs)"
    watch_report "poweroff"
    poweroff -f
}

# shellcheck disable=SC2046
load_modules $(echo "$load" | tr ',' ' ')
[ "$wait" = yes ] && wait_for_node 200 c /dev/watchdog

if [ "$reboot" != no ]; then
    boot=$(boot_count)
    report "boot=$((boot + 1)) bootstatus=$(attribute bootstatus)"
    if [ "$boot" -ge 2 ] || { [ "$boot" -eq 1 ] && [ "$reboot" = once ]; }; then
        report "poweroff"
        poweroff -f
    fi
    set_boot_count $((boot + 1))
    if [ "$boot" -eq 1 ]; then
        report "reboot"
        reboot -f
    fi
fi

if [ "$holder" = yes ]; then
    # Another process holds the device and keeps it alive, as systemd would.
    watchdog -F -T 4 -t 1 /dev/watchdog &
    holder_pid=$!
    tries=0
    while [ "$(attribute state)" != active ] && [ $tries -lt 50 ]; do
        sleep 0.1
        tries=$((tries + 1))
    done
fi

report "before $(watchdog_state)"
wait_for_second_turn
[ -n "$device" ] && export KESPA_WATCHDOG_DEVICE="$device"
report "run kespa $delay"
if [ "$output" = closed ]; then
    /bin/kespa "$delay" >&-
elif [ "$watch" = yes ] || [ -n "$signal" ]; then
    watch_run &
    # In the foreground, with the signals' default actions (a background job would ignore
    # SIGINT and SIGQUIT), its process number for watch_run.
    # shellcheck disable=SC2016
    sh -c 'echo $$ >/tmp/kespa.pid && exec /bin/kespa "$0"' "$delay"
else
    /bin/kespa "$delay"
fi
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
