#include "commit.h"

#include <unistd.h>

// fsync, not fdatasync: on ext2 an append's fdatasync wrote the data block and not the
// inode with the file's new size, and after the restart the record ended at its header.
void sync_to_disk(int descriptor)
{
    fsync(descriptor);
}
