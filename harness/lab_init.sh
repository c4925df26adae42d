#!/bin/sh
# The init of the lab's machine under test: the watchdog driver, the record's disk on
# /var/lib/kespa (it survives the watchdog's restart), then, as a Linux system would,
# the boot-time verdict unit's command (kespa.unit=yes), and a root shell on the serial
# console with a fixed prompt, again and again, for the lab's engine to drive.
. /lib/guest_lib.sh

unit=no
read_words unit

load_modules virtio_ring virtio virtio_pci_legacy_dev virtio_pci_modern_dev virtio_pci \
             virtio_blk fat vfat nls_cp437 nls_ascii watchdog i6300esb
wait_for_node 50 b /dev/vda
mkdir -p /var/lib/kespa /run
mount -t tmpfs tmpfs /run
mount -t vfat /dev/vda /var/lib/kespa || report "mount failed"

if [ "$unit" = yes ]; then
    # What kespa-verdict.service runs (ExecStart), its output on the console.
    KESPA_PROGRAM=/bin/kespa kespa-verdict-once
fi

export PS1='kespa-lab# ' HOME=/ TERM=vt100
while :; do
    setsid cttyhack sh -i
done
