#!/bin/sh
# The init of the lab's machine under test: the watchdog driver, the record's disk on
# /var/lib/kespa (it survives the watchdog's restart), then, as a Linux system would,
# the boot-time verdict unit's command (kespa.unit=yes), and a root shell on the serial
# console with a fixed prompt, again and again, for the lab's engine to drive.
. /lib/guest_lib.sh

unit=no
read_words unit

load_modules virtio_ring virtio virtio_pci_legacy_dev virtio_pci_modern_dev virtio_pci \
             virtio_blk fat vfat nls_cp437 nls_ascii crc16 mbcache jbd2 crc32c_generic ext4 \
             watchdog i6300esb
wait_for_node 50 b /dev/vda
# What udev would make for an ext2/3/4 disk (busybox has no blkid): LAVA mounts its test
# shell's disk by its UUID, the 16 bytes at 1128 behind the magic EF53 at 1080.
mkdir -p /dev/disk/by-uuid
for node in /dev/vd[a-z]; do
    magic=$(dd if="$node" bs=1 skip=1080 count=2 2>/dev/null | od -An -tx1 | tr -d ' \n')
    [ "$magic" = 53ef ] || continue
    uuid=$(dd if="$node" bs=1 skip=1128 count=16 2>/dev/null | od -An -tx1 | tr -d ' \n' |
           sed 's/^\(.\{8\}\)\(.\{4\}\)\(.\{4\}\)\(.\{4\}\)/\1-\2-\3-\4-/')
    ln -sf "$node" "/dev/disk/by-uuid/$uuid"
done
mkdir -p /var/lib/kespa /run
mount -t tmpfs tmpfs /run
# The record's disk by its label: LAVA may add its own disk before it.
mount -t vfat "$(findfs LABEL=KESPA)" /var/lib/kespa || report "mount failed"

if [ "$unit" = yes ]; then
    # What kespa-verdict.service runs (ExecStart), its output on the console.
    KESPA_PROGRAM=/bin/kespa kespa-verdict-once
fi

export PS1='kespa-lab# ' HOME=/ TERM=vt100
while :; do
    setsid cttyhack sh -i
done
