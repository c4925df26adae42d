#!/bin/sh
# The init of the verdict guest. The run record lives on the guest's virtio disk, /dev/vda,
# which keeps it across the restart; QEMU lets the guest reboot. Boot 1 (CMOS byte 0) runs
# kespa; when the run ends in that boot, or in the boot after its restart, `kespa --last`
# shows the verdict. Each step is reported on the serial console as "kespa-vm: ...". The words:
#   kespa.delay=N           the argument of kespa in boot 1
#   kespa.run=no            boot 1 runs no test, only the verdict
#   kespa.kill=S            kespa is killed (SIGKILL) S seconds after its start
#   kespa.load=M,M:P=V      the watchdog modules, as in guest_init.sh
#   kespa.filesystem=F      ext4 or ext2 (mounted at /var/lib: kespa makes its own folder
#                           in it) or vfat (a stick at /mnt/stick)
#   kespa.mount=ro          the disk mounted read-only: no record can be written
#   kespa.record=PATH       KESPA_RECORD (unset: kespa's default, /var/lib/kespa/last-run)
#   kespa.pause=S           seconds to wait after the "mounted" note (the harness then
#                           makes the disk slow)
#   kespa.again=S           a second run, kespa 2, S seconds after the first one's start
#   kespa.fill=yes          the record's disk filled up (kespa's folder made first)
. /lib/guest_lib.sh

delay=4
run=yes
kill=
load=watchdog,i6300esb
filesystem=ext4
mount=rw
record=
pause=0
again=
fill=no
read_words delay run kill load filesystem mount record pause again fill

case "$filesystem" in
    # Without the bitmaps' background reads the disk's queue is kespa's own.
    ext4 | ext2) folder=/var/lib options=,no_prefetch_block_bitmaps
                 filesystem_modules="crc16 mbcache jbd2 crc32c_generic ext4" ;;
    vfat) folder=/mnt/stick options='' filesystem_modules="fat vfat nls_cp437 nls_ascii" ;;
esac
# shellcheck disable=SC2046,SC2086
load_modules virtio_ring virtio virtio_pci_legacy_dev virtio_pci_modern_dev virtio_pci \
             virtio_blk $filesystem_modules $(echo "$load" | tr ',' ' ')
wait_for_node 100 b /dev/vda

boot=$(cmos_boot)
report "boot=$((boot + 1)) bootstatus=$(attribute bootstatus) id=$(cat /proc/sys/kernel/random/boot_id)"
if [ "$boot" -ge 2 ]; then
    report "restarted again"
    poweroff -f
fi
set_cmos_boot $((boot + 1))

mkdir -p "$folder" /run
mount -t "$filesystem" -o "$mount$options" /dev/vda "$folder" || report "mount failed"
if [ "$fill" = yes ] && [ "$boot" -eq 0 ]; then
    mkdir -p /var/lib/kespa
    dd if=/dev/zero of="$folder/fill" bs=4096 2>/dev/null
    sync
    report "filled: $(df "$folder" | tail -1)"
fi
report "mounted"
sleep "$pause"
[ -n "$record" ] && export KESPA_RECORD="$record"
shown=${record:-/var/lib/kespa/last-run}

if [ "$boot" -eq 0 ] && [ "$run" = yes ]; then
    wait_for_second_turn
    report "run kespa $delay"
    if [ -n "$kill" ] || [ -n "$again" ]; then
        /bin/kespa "$delay" &
        pid=$!
        if [ -n "$again" ]; then
            sleep "$again"
            report "second kespa 2"
            /bin/kespa 2
            report "second status=$?"
        fi
        if [ -n "$kill" ]; then
            sleep "$kill"
            kill -9 "$pid"
        fi
        wait "$pid"
    else
        /bin/kespa "$delay"
    fi
    status=$?
    echo
    report "status=$status"
fi

# Here after a run that ended, or in the boot after the restart. Asked three times, 0.4 s
# apart: the verdict reads the record and changes nothing.
for asked in 1 2 3; do
    [ "$asked" -gt 1 ] && sleep 0.4
    report "last $asked"
    /bin/kespa --last
    report "last $asked status=$?"
done
# The verdict reads sysfs only: the watchdog stays stopped.
report "after-last state=$(attribute state)"
if [ -f "$shown" ]; then
    report "record begin"
    sed 's/^/kespa-vm: record /' "$shown"
    echo # a last line cut by the restart has no line end of its own
    report "record end"
else
    report "record none"
fi
[ -d /var/lib/kespa ] && report "folder made"
umount "$folder"
report "poweroff"
poweroff -f
