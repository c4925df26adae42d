#!/bin/sh
# The init of the log guest: kespa's output goes to the guest's virtio disk, /dev/vda, while
# the emulated watchdog restarts the guest. kespa.program names the build to run,
# kespa.delay its delay. Each step is reported on the serial console as "kespa-vm: ...".
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev

delay=3
program=kespa
for word in $(cat /proc/cmdline); do
    case "$word" in
        kespa.delay=*) delay=${word#*=} ;;
        kespa.program=*) program=${word#*=} ;;
    esac
done

report() {
    echo "kespa-vm: $*"
}

# busybox insmod resolves no dependencies: in this order.
for module in watchdog i6300esb virtio_ring virtio virtio_pci_legacy_dev \
              virtio_pci_modern_dev virtio_pci virtio_blk; do
    insmod /lib/modules/$module.ko || report "insmod $module.ko failed"
done
tries=0
while [ ! -b /dev/vda ] && [ $tries -lt 100 ]; do
    sleep 0.1
    tries=$((tries + 1))
done
[ -b /dev/vda ] || report "no /dev/vda"

second=$(date +%s)
while [ "$(date +%s)" = "$second" ]; do :; done
# The last close of a block device syncs it: held open here, the disk keeps only what
# kespa itself committed.
exec 3</dev/vda
report "run $program $delay > /dev/vda"
"/bin/$program" "$delay" > /dev/vda
report "status=$?"
# No sync: what the log holds is what kespa itself committed.
report "poweroff"
poweroff -f
