// Linked into a kespa built with KESPA_TEST_WITHOUT_COMMIT in place of the host's sync.cpp:
// nothing is ever put on the disk, so that a test can show a log lost at a restart.
#include "../platform/posix/commit.h"

void sync_to_disk(int)
{
}
