// What the POSIX console adds to the shared console's primitives.
#ifndef KESPA_PLATFORM_POSIX_CONSOLE_H
#define KESPA_PLATFORM_POSIX_CONSOLE_H

// commit_standard_output only asks for a commit, which a thread of its own makes: this
// returns once every commit asked for so far is on the disk. For the end of the run, when
// no countdown is left to hold up.
void wait_for_commits();

#endif
