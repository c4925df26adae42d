#!/bin/sh
# The init of the log guest: kespa's output goes to the guest's virtio disk, /dev/vda, while
# the emulated watchdog restarts the guest. kespa.program names the build to run,
# kespa.delay its delay. Each step is reported on the serial console as "kespa-vm: ...".
. /lib/guest_lib.sh

delay=3
program=kespa
read_words delay program

load_modules watchdog i6300esb virtio_ring virtio virtio_pci_legacy_dev \
             virtio_pci_modern_dev virtio_pci virtio_blk
wait_for_node 100 b /dev/vda

wait_for_second_turn
# The last close of a block device syncs it: held open here, the disk keeps only what
# kespa itself committed.
exec 3</dev/vda
report "run $program $delay > /dev/vda"
"/bin/$program" "$delay" > /dev/vda
report "status=$?"
# No sync: what the log holds is what kespa itself committed.
report "poweroff"
poweroff -f
