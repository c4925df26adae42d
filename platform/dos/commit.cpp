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

// The ticks (run_tick) of the failure report's commit and of the end's, once the arming
// has told the delay; the BIOS tick is 18.2 a second (65536 over the timer's 1193182 Hz).
bool countdown_known;
uint32_t report_tick;
uint32_t end_tick;

uint32_t ticks_after(uint32_t start, uint32_t seconds)
{
    return start + seconds * 1193182u / 65536u;
}

// Whether less time lies from earlier to later than ticks; later before earlier counts as
// less.
bool less_between(uint32_t earlier, uint32_t later, uint32_t ticks)
{
    return static_cast<int32_t>(later - earlier) < static_cast<int32_t>(ticks);
}

} // namespace

void countdown_armed(uint16_t delay)
{
    countdown_known = true;
    uint32_t armed = run_tick();
    report_tick = ticks_after(armed, static_cast<uint32_t>(delay + countdown_report_after));
    end_tick = ticks_after(armed, static_cast<uint32_t>(delay + countdown_end_after));
}

// A commit waits for the disk: on a floppy a second and more. DOS has no thread to make it
// aside, and a commit holds up the countdown for as long as it takes. So a commit that may
// be skipped is, while less time has passed since the last commit ended than that commit
// took: on a slow medium the commits take at most half the countdown's time, and the clock
// is read at least as often as a commit lasts; on a fast one every commit is made. The
// failure report and the end are committed whenever they come, so the same rest is kept
// before them: a commit is skipped too when, ended, it would leave less time before the
// next of them than it took. Neither is then held up by a commit of clock lines, the log
// gets the clock lines up to the end, and the end's close writes them on a rested disk.
bool paced_commit(uint16_t handle, commit_pacing *pacing, bool may_skip)
{
    uint32_t start = run_tick();
    if (may_skip && pacing->committed) {
        if (less_between(pacing->end, start, pacing->ticks))
            return false;
        uint32_t ended = start + pacing->ticks;
        uint32_t next = less_between(start, report_tick, 0) ? end_tick : report_tick;
        if (countdown_known && less_between(ended, next, pacing->ticks))
            return false;
    }
    bool done = commit_file(handle);
    pacing->end = run_tick();
    pacing->ticks = pacing->end - start;
    pacing->committed = true;
    return done;
}
