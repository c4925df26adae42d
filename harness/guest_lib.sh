# What the inits of the test guests share (/lib/guest_lib.sh in every initramfs): the
# system folders, the harness's report lines, the drivers, and the start of a run.
export PATH=/bin
# Another architecture's busybox comes with /bin/sh alone: its other applets are linked here.
[ -e /bin/mount ] || /bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev

# Sets each variable named among the arguments that the kernel command line gives as
# kespa.NAME=VALUE ("kespa.delay=5": delay=5); the others keep their values.
read_words() {
    for word in $(cat /proc/cmdline); do
        case "$word" in
            kespa.*=*) ;;
            *) continue ;;
        esac
        name=${word%%=*}
        name=${name#kespa.}
        for wanted in "$@"; do
            [ "$name" = "$wanted" ] && eval "$name=\${word#*=}"
        done
    done
}

# A line for the harness, which reads the serial console for "kespa-vm: ".
report() {
    echo "kespa-vm: $*"
}

# Loads modules in the order given (busybox insmod resolves no dependencies), each written
# NAME or NAME:P=V:P=V with its parameters. One built into the kernel (its modules.builtin,
# where the initramfs has it) or loaded already is left out.
load_modules() {
    for module in "$@"; do
        name=${module%%:*}
        if grep -q "/$name\.ko\$" /lib/modules/modules.builtin 2>/dev/null ||
            [ -d "/sys/module/$name" ]; then
            continue
        fi
        parameters=
        [ "$name" != "$module" ] && parameters=$(echo "${module#*:}" | tr ':' ' ')
        # shellcheck disable=SC2086
        insmod "/lib/modules/$name.ko" $parameters || report "insmod $name.ko failed"
    done
}

# Waits up to $1 tenths of a second for the device node $3 of kind $2 (c or b: a driver
# creates it once its hardware has answered); reports when it never comes.
node_is() {
    case "$1" in
        c) [ -c "$2" ] ;;
        b) [ -b "$2" ] ;;
    esac
}

wait_for_node() {
    tries=0
    while ! node_is "$2" "$3" && [ $tries -lt "$1" ]; do
        sleep 0.1
        tries=$((tries + 1))
    done
    node_is "$2" "$3" || report "no $3"
}

# kespa counts whole seconds: started late in a second, it may report the failure up to a
# second early, before the emulated watchdog (delay x 1.0066 s) has fired. Starting just
# after a second turns shows the outcome the test is about.
wait_for_second_turn() {
    second=$(date +%s)
    while [ "$(date +%s)" = "$second" ]; do :; done
}

# An attribute of the first watchdog in sysfs, or "none". Reading sysfs never starts it.
attribute() {
    cat "/sys/class/watchdog/watchdog0/$1" 2>/dev/null || echo none
}

# The number of the boot, kept in a byte that survives a reset and is 0 when QEMU starts:
# on a PC CMOS byte 0x7e; elsewhere the first byte of the disk whose serial number is
# kespa-boot (its virtio modules loaded), waited for up to 5 s.
boot_count_disk() {
    tries=0
    while [ $tries -lt 50 ]; do
        for serial in /sys/block/*/serial; do
            [ "$(cat "$serial" 2>/dev/null)" = kespa-boot ] || continue
            folder=${serial%/serial}
            echo "/dev/${folder##*/}"
            return
        done
        sleep 0.1
        tries=$((tries + 1))
    done
    report "no boot counter disk" >&2
}

boot_count() {
    case "$(uname -m)" in
        x86_64 | i?86)
            printf '\176' | dd of=/dev/port bs=1 seek=112 count=1 2>/dev/null
            dd if=/dev/port bs=1 skip=113 count=1 2>/dev/null ;;
        *) dd if="$(boot_count_disk)" bs=1 count=1 2>/dev/null ;;
    esac | od -An -tu1 | tr -d ' '
}

set_boot_count() {
    case "$(uname -m)" in
        x86_64 | i?86)
            printf '\176' | dd of=/dev/port bs=1 seek=112 count=1 2>/dev/null
            printf "\\$(printf '%03o' "$1")" | dd of=/dev/port bs=1 seek=113 count=1 2>/dev/null ;;
        *)
            printf "\\$(printf '%03o' "$1")" |
                dd of="$(boot_count_disk)" bs=1 count=1 conv=notrunc 2>/dev/null
            sync ;;
    esac
}

# Every watchdog in sysfs on one line, "watchdog0=iTCO_wdt,active,10 watchdog1=...": the
# identity (spaces as _), the state and the timeout of each. Reading sysfs never starts one.
watchdogs() {
    line=
    for folder in /sys/class/watchdog/watchdog*; do
        [ -d "$folder" ] || continue
        identity=$(tr ' ' _ <"$folder/identity")
        line="$line ${folder##*/}=$identity,$(cat "$folder/state"),$(cat "$folder/timeout")"
    done
    echo "${line# }"
}

# Whether any watchdog in sysfs runs.
any_watchdog_active() {
    grep -qx active /sys/class/watchdog/watchdog*/state 2>/dev/null
}
