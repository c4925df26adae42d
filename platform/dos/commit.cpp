// Committing a file to the disk on DOS, paced: one rule for standard output and the run
// record.
#include "dos.h"

namespace {

// Commit file (INT 21h AH = 68h, DOS 3.30 and later) writes DOS's buffers and the
// directory entry, which holds the file's size. Where DOS refuses it, closing a duplicate
// handle writes them too and leaves the file open. (A DOS that does not know the function
// may answer without refusing it: there the program's end, which closes the file, writes
// them.)
bool commit_file(uint16_t handle)
{
    if (dos_call(0x6800, handle).carry == 0)
        return true;
    register_block duplicate = dos_call(0x4500, handle);
    return duplicate.carry == 0 && dos_call(0x3E00, duplicate.ax).carry == 0;
}

} // namespace

// A commit waits for the disk: on a floppy a second and more. DOS has no thread to make it
// aside, and a commit holds up the countdown for as long as it takes. So a commit that may
// be skipped is, while less time has passed since the last commit ended than that commit
// took: on a slow medium the commits take at most half the countdown's time, and the clock
// is read at least as often as a commit lasts; on a fast one every commit is made.
bool paced_commit(uint16_t handle, commit_pacing *pacing, bool may_skip)
{
    uint16_t start = bios_tick();
    if (may_skip && pacing->committed &&
        static_cast<uint16_t>(start - pacing->end) < pacing->ticks)
        return false;
    bool done = commit_file(handle);
    pacing->end = bios_tick();
    pacing->ticks = static_cast<uint16_t>(pacing->end - start);
    pacing->committed = true;
    return done;
}
