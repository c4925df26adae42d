// Linked into kespa_slow_commit in place of the host's sync.cpp: every commit as slow as
// on a slow disk, and what it put on the "disk" (the file's size when it began) noted once
// it is over, in the file KESPA_TEST_COMMIT_LOG names.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "../platform/posix/commit.h"

void sync_to_disk(int descriptor)
{
    struct stat before = {};
    fstat(descriptor, &before);
    fsync(descriptor);
    timespec slow = {1, 500000000L};
    while (nanosleep(&slow, &slow) != 0 && errno == EINTR) {
    }
    const char *noted = getenv("KESPA_TEST_COMMIT_LOG");
    int log = noted != nullptr ? open(noted, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644) : -1;
    if (log >= 0) {
        dprintf(log, "%s %lld\n", descriptor == STDOUT_FILENO ? "log" : "record",
                static_cast<long long>(before.st_size));
        close(log);
    }
}
